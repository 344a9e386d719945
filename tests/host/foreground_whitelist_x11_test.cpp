// The whitelist check on a real X server: a small client sets _NET_ACTIVE_WINDOW on the root
// window (as a window manager would) to a window carrying _NET_WM_PID and WM_CLASS.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/reminders/whitelist.hpp"
#include "desktop_services.hpp"
#include "host/linux/x11_foreground_probe.hpp"

// Last: Xlib's macros (None, Bool, Status) collide with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zavo {
namespace {

namespace fs = std::filesystem;

// Holds its own connection to the server and one window whose properties stand for the foreground
// program. Check ok() before calling the other methods: they pass display_ to Xlib without a null
// test.
class ActiveWindowClient {
 public:
  explicit ActiveWindowClient(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    root_ = DefaultRootWindow(display_);
    // The window is never mapped; it serves only as an id that properties can hang on.
    window_ = XCreateSimpleWindow(display_, root_, 0, 0, 100, 100, 0, 0, 0);
  }
  ~ActiveWindowClient() {
    // Closing the connection also makes the server destroy the window, so it needs no separate
    // cleanup.
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The pid is an unsigned long because Xlib reads format-32 property data as an array of longs, 8
  // bytes each on 64-bit Linux; a 32-bit variable would be read past its end.
  void set_window(std::optional<unsigned long> pid, const char* res_name, const char* res_class) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    if (pid) {
      XChangeProperty(display_, window_, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&*pid), 1);
    } else {
      // The same window is reused between calls, so a pid set earlier would otherwise stay on it.
      XDeleteProperty(display_, window_, pid_atom);
    }
    XClassHint hint{const_cast<char*>(res_name), const_cast<char*>(res_class)};
    // Stores both strings in WM_CLASS, name first: "meeting" and "Meeting" come back from the
    // probe in that order.
    XSetClassHint(display_, window_, &hint);
    // Comes last, so the root window points at this window only once its properties are set.
    activate(window_);
  }
  void activate(Window window) {
    XChangeProperty(display_, root_, XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&window), 1);
    // Waits until the server has handled the requests; a reader on another connection could
    // otherwise still see the old state.
    XSync(display_, False);
  }
  // Leaves _NET_ACTIVE_WINDOW on the root window, which then names a window that no longer exists.
  void destroy_window() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window root_ = 0;
  Window window_ = 0;
};

class ForegroundWhitelistX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the path must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "zavo-fg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "applications");
    // This test program is "Meeting Room"; a class-only entry names "Board".
    std::ofstream(dir_ / "applications" / "meeting.desktop")
        << "[Desktop Entry]\nType=Application\nName=Meeting Room\nExec=\""
        << fs::read_symlink("/proc/self/exe").string() << "\" --join %u\n";
    std::ofstream(dir_ / "applications" / "board.desktop")
        << "[Desktop Entry]\nType=Application\nName=Board\nExec=/nonexistent/board\nStartupWMClass=BoardApp\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(ForegroundWhitelistX11Test, ActiveWindowProcessIsMatchedToItsDesktopEntry) {
  // Declared before the client, so it is destroyed after it and the server outlives that
  // connection.
  test::PrivateDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  ActiveWindowClient client(x.display());
  ASSERT_TRUE(client.ok());

  X11ForegroundProbe probe(x.display());
  InstalledApps apps({dir_ / "applications"}, "Zavo");
  ForegroundWhitelist whitelist(probe, apps);
  AppSettings settings;
  // The case differs from the entries' names on purpose: "meeting room" must still match "Meeting
  // Room".
  settings.whitelist_apps = {"meeting room", "BOARD"};

  EXPECT_FALSE(probe.active_window().has_value());  // nothing active yet
  EXPECT_FALSE(whitelist.check_whitelist(settings));

  client.set_window(static_cast<unsigned long>(::getpid()), "meeting", "Meeting");
  auto window = probe.active_window();
  ASSERT_TRUE(window.has_value()) << window.error();
  EXPECT_EQ(window->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(window->wm_class, (std::vector<std::string>{"meeting", "Meeting"}));
  EXPECT_TRUE(whitelist.check_whitelist(settings));
  // Equal to the window's class and the start of "Meeting Room", but not a whole entry name, so it
  // must not match.
  settings.whitelist_apps = {"Meeting"};
  EXPECT_FALSE(whitelist.check_whitelist(settings));

  // By StartupWMClass: "board.desktop" comes before "meeting.desktop", and the first match wins.
  settings.whitelist_apps = {"Board"};
  client.set_window(static_cast<unsigned long>(::getpid()), "board", "BoardApp");
  EXPECT_TRUE(whitelist.check_whitelist(settings));
  // The class still fits board.desktop, so only the missing pid can change the result.
  client.set_window(std::nullopt, "board", "BoardApp");
  EXPECT_FALSE(whitelist.check_whitelist(settings));  // no process id: false

  // A stale active window id: an X error that must only make the answer false.
  client.destroy_window();
  EXPECT_FALSE(whitelist.check_whitelist(settings));
}

TEST_F(ForegroundWhitelistX11Test, WithoutADisplayTheCheckAnswersFalse) {
  X11ForegroundProbe probe("unix:/nonexistent-zavo-display:99");
  InstalledApps apps({dir_ / "applications"}, "Zavo");
  ForegroundWhitelist whitelist(probe, apps);
  AppSettings settings;
  // Names an installed entry, so a false answer cannot come from an unknown app.
  settings.whitelist_apps = {"Meeting Room"};
  // Starts after the probe is built, so the exact comparison covers only what the check prints.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(whitelist.check_whitelist(settings));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[check_whitelist] Failed to get foreground window\n");
}

}  // namespace
}  // namespace zavo
