// The 32-bit window-property read shared by the foreground probe, the widget and the window state,
// on a real X server.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "desktop_services.hpp"
#include "host/linux/x11_foreground_probe.hpp"
#include "host/linux/x11_window_state.hpp"

// Last: Xlib's macros (None, Bool, Status) collide with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zavo {
namespace {

TEST(X11LongProperty, ReadsOnlyA32BitPropertyOfTheAskedType) {
  test::PrivateDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  tolerate_x11_errors(d);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  const Atom longs = XInternAtom(d, "ZAVO_TEST_LONGS", False);
  const Atom bytes = XInternAtom(d, "ZAVO_TEST_BYTES", False);
  const Atom absent = XInternAtom(d, "ZAVO_TEST_ABSENT", False);
  const unsigned long values[] = {7, 8, 9};
  XChangeProperty(d, w, longs, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values), 3);
  XChangeProperty(d, w, bytes, XA_ATOM, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("abcd"), 4);
  XSync(d, False);

  using Items = std::optional<std::vector<unsigned long>>;
  const struct {
    Atom property;
    Atom type;
    long max_items;
    Items expected;
    const char* what;
  } cases[] = {
      {longs, XA_ATOM, 1024, std::vector<unsigned long>{7, 8, 9}, "every item"},
      {longs, XA_ATOM, 1, std::vector<unsigned long>{7}, "at most max_items"},
      {longs, XA_CARDINAL, 1024, std::nullopt, "another type"},
      {bytes, XA_ATOM, 1024, std::nullopt, "8-bit items"},
      {absent, XA_ATOM, 1024, std::nullopt, "no such property"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(x11_long_property(d, w, c.property, c.type, c.max_items), c.expected) << c.what;
  }

  // A window that is gone: the X error only makes the read answer nothing.
  XDestroyWindow(d, w);
  XSync(d, False);
  EXPECT_EQ(x11_long_property(d, w, longs, XA_ATOM, 1024), std::nullopt);

  forget_x11_display(d);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace zavo
