/*
 * Checks which monitors get a reminder window, how physical rectangles become logical ones and
 * which labels belong to reminders, then runs ReminderWindows against a fake display. A window's
 * label ends in the index of its monitor, which ties it to a place in the monitor list. Showing a
 * reminder picks the indices, hides windows that are not wanted, and reuses a window or builds it
 * where there is none.
 */
#include "core/reminders/reminder_windows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reminder_test_support.hpp"

namespace zavo {
namespace {

using reminder_test::FakeDisplay;

// All monitors share one name, so a match by name could not tell them apart.
Monitor mon(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y, double scale = 1.0) {
  return Monitor{"m", w, h, x, y, scale};
}

TEST(ReminderWindowsTest, MonitorIndicesForScope) {
  const std::vector<Monitor> two = {mon(1920, 1080, 0, 0), mon(2560, 1440, 1920, 0)};
  struct Case {
    const char* name;
    FullScreenScope scope;
    std::vector<Monitor> monitors;
    std::optional<Monitor> primary;
    std::vector<std::size_t> expected;
  };
  // The primary is found by its position, even if size and scale differ. If it is unknown or
  // matches no listed position, index 0 is used. An empty list gives 0 as well, an index with no
  // monitor behind it.
  const Case cases[] = {
      {"all, two", FullScreenScope::All, two, two[1], {0, 1}},
      {"all without a primary", FullScreenScope::All, two, std::nullopt, {0, 1}},
      {"primary first", FullScreenScope::Primary, two, two[0], {0}},
      {"primary second", FullScreenScope::Primary, two, two[1], {1}},
      {"primary matched by position only", FullScreenScope::Primary, two, mon(800, 600, 1920, 0, 2.0), {1}},
      {"primary unknown", FullScreenScope::Primary, two, std::nullopt, {0}},
      {"primary at no listed position", FullScreenScope::Primary, two, mon(1920, 1080, 5, 5), {0}},
      {"primary, no monitors", FullScreenScope::Primary, {}, std::nullopt, {0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reminder_monitor_indices(c.scope, c.monitors, c.primary), c.expected) << c.name;
  }
}

TEST(ReminderWindowsTest, LogicalRectangles) {
  struct Case {
    Monitor monitor;
    LogicalRect expected;
  };
  // Sizes and positions are divided by the scale: 2560 / 1.25 = 2048 and -1920 / 1.5 = -1280.
  // Positions are whole numbers, so 3 / 2 = 1.5 becomes 2. A scale that is not a number gives
  // sizes that are not numbers either, but position 0.
  const Case cases[] = {
      {mon(2560, 1440, 0, 0, 1.25), {2048, 1152, 0, 0}},
      {mon(1920, 1080, -1920, 0, 1.5), {1280, 720, -1280, 0}},
      {mon(1366, 768, 3, -3, 2.0), {683, 384, 2, -2}},  // halves round away from zero
      {mon(1000, 1000, std::numeric_limits<std::int32_t>::min(), 0, 0.5),
       {2000, 2000, std::numeric_limits<std::int32_t>::min(), 0}},  // saturates
      {mon(1000, 1000, 5, 5, std::nan("")), {std::nan(""), std::nan(""), 0, 0}},
  };
  for (const auto& c : cases) {
    const LogicalRect r = logical_rect(c.monitor);
    // NaN never equals itself, so EXPECT_EQ cannot check it.
    if (std::isnan(c.expected.width)) {
      EXPECT_TRUE(std::isnan(r.width));
    } else {
      EXPECT_EQ(r.width, c.expected.width);
      EXPECT_EQ(r.height, c.expected.height);
    }
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
  }
  // Whole numbers keep a decimal part in the text.
  EXPECT_EQ(float_debug_text(1920), "1920.0");
  EXPECT_EQ(float_debug_text(1536.5), "1536.5");
}

TEST(ReminderWindowsTest, LabelRules) {
  EXPECT_TRUE(is_reminder_label("reminder_0"));
  EXPECT_TRUE(is_reminder_label("reminder_12"));
  EXPECT_TRUE(is_reminder_label("reminder_"));  // longer than 8 bytes with the prefix
  EXPECT_FALSE(is_reminder_label("reminder"));
  EXPECT_FALSE(is_reminder_label("main"));
  EXPECT_FALSE(is_reminder_label("desktop_widget"));
  // The whole label has to match: "reminder_10" begins with "reminder_1" but belongs to another
  // index.
  EXPECT_TRUE(is_wanted_reminder_label("reminder_1", {0, 1}));
  EXPECT_FALSE(is_wanted_reminder_label("reminder_10", {0, 1}));
  // The given order is kept, not sorted.
  EXPECT_EQ(reminder_window_labels({"main", "reminder_1", "desktop_widget", "reminder_0"}),
            (std::vector<std::string>{"reminder_1", "reminder_0"}));
}

TEST(ReminderWindowsTest, WindowsAreBuiltOnceThenReusedAndFollowTheLayout) {
  FakeDisplay display;
  FullScreenScope scope = FullScreenScope::All;
  // scope is captured by reference, so later assignments in this test take effect at the next
  // show_reminder().
  ReminderWindows windows(display, [&] { return scope; });
  display.screens = {mon(1920, 1080, 0, 0), mon(2560, 1440, 1920, 0, 1.25)};
  display.primary = display.screens[1];

  // The result is the number of windows shown.
  EXPECT_EQ(windows.show_reminder(), 2u);
  EXPECT_EQ(display.log, (std::vector<std::string>{"build reminder_0", "build reminder_1"}));
  // 2560 / 1.25 = 2048, 1440 / 1.25 = 1152 and 1920 / 1.25 = 1536.
  EXPECT_EQ(display.windows["reminder_1"].rect, (LogicalRect{2048, 1152, 1536, 0}));
  windows.hide_all_reminder_windows();
  EXPECT_TRUE(display.visible().empty());

  // The second reminder reuses both; the second display got a new resolution meanwhile.
  display.log.clear();
  display.screens[1] = mon(3840, 2160, 1920, 0, 1.5);
  windows.show_reminder();
  EXPECT_EQ(display.log, (std::vector<std::string>{"show reminder_0", "show reminder_1"}));
  // 3840 / 1.5 = 2560, 2160 / 1.5 = 1440 and 1920 / 1.5 = 1280; a reused window must not keep its
  // old rectangle.
  EXPECT_EQ(display.windows["reminder_1"].rect, (LogicalRect{2560, 1440, 1280, 0}));

  // Scope "primary" with the primary second: reminder_0 is hidden before reminder_1 is shown.
  display.log.clear();
  scope = FullScreenScope::Primary;
  windows.show_reminder();
  EXPECT_EQ(display.log, (std::vector<std::string>{"hide reminder_0", "show reminder_1"}));
  EXPECT_EQ(display.visible(), std::vector<std::string>{"reminder_1"});

  // A display removed since: its window stays hidden.
  windows.hide_all_reminder_windows();
  // Even with every display wanted, reminder_1 has no monitor once the list is cut to one entry.
  scope = FullScreenScope::All;
  display.screens.pop_back();
  windows.show_reminder();
  EXPECT_EQ(display.visible(), std::vector<std::string>{"reminder_0"});

  // A monitor list that cannot be read shows and hides nothing.
  display.log.clear();
  display.monitors_fail = true;
  EXPECT_EQ(windows.show_reminder(), 0u);
  EXPECT_TRUE(display.log.empty());
}

TEST(ReminderWindowsTest, FailedBuildDoesNotStopLaterDisplays) {
  FakeDisplay display;
  ReminderWindows windows(display, [] { return FullScreenScope::All; });
  display.screens = {mon(1920, 1080, 0, 0), mon(1920, 1080, 1920, 0)};
  // The second display already has a hidden window and needs no build, while the first has none
  // and its build fails.
  display.windows["reminder_1"] = {};
  display.fail_builds = true;
  // Only the window that came up is counted, so the result is 1 for two displays.
  EXPECT_EQ(windows.show_reminder(), 1u);
  EXPECT_EQ(display.visible(), std::vector<std::string>{"reminder_1"});
}

}  // namespace
}  // namespace zavo
