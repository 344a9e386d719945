// The desktop widget's placement rule, its switches and the widget monitor, over a fake window.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/reminders/desktop_widget.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

using testing_support::DrinkFixture;
using testing_support::slurp;
using Placement = std::optional<std::pair<std::int32_t, std::int32_t>>;
using Monitors = std::expected<std::vector<Monitor>, std::string>;
using namespace std::chrono_literals;

// Polls `pred` until it holds, with a generous limit.
template <class Pred>
bool eventually(Pred pred) {
  // The condition is tested before the clock, so one that already holds returns without sleeping.
  // A timeout gives false instead of failing here, which leaves the caller to choose between
  // ASSERT and EXPECT.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Two monitors side by side: kLeft spans x 0 to 1920 and kRight goes on from 1920 to 4480. The
// last field is the scale, so a 340 by 132 widget takes 680 by 264 pixels on kRight.
const Monitor kLeft{"DP-1", 1920, 1080, 0, 0, 1.0};
const Monitor kRight{"DP-2", 2560, 1440, 1920, 0, 2.0};

// An empty monitor list and a failed request are different inputs. With an empty list the
// remembered position is kept as it is, while a failed request drops it and falls back to the
// primary monitor's corner.
TEST(WidgetPlacement, RememberedPositionOrTheBottomRightCorner) {
  const Monitors both = std::vector{kLeft, kRight};
  const Monitors left_only = std::vector{kLeft};
  const Monitors none = std::vector<Monitor>{};
  const Monitors failed = std::unexpected(std::string("no screens"));
  // 1920 - 340 - 24 and 1080 - 132 - 48 at scale 1.
  const Placement left_corner = std::pair{1556, 900};
  // At scale 2 on the right monitor: 1920 + 2560 - 680 - 48, 1440 - 264 - 96.
  const Placement right_corner = std::pair{3752, 1080};
  // An `expected` of nullopt means that no position is chosen at all, which is not the same as the
  // position 0, 0.
  struct Case {
    const char* what;
    std::optional<WidgetPosition> remembered;
    Monitors monitors;
    std::optional<Monitor> primary;
    Placement expected;
  };
  // The overlap must be more than 80 px across and more than 50 px down, before scaling. At x =
  // -260 the 340 px widget shows 80 px and is refused; at -259 it shows 81 and stays. On the scale
  // 2 monitor the limit doubles: x = 1400 plus 680 ends at 2080, which is 160 px past 1920 and
  // still refused. On the tiny monitor 300 - 340 - 24 is negative, so the corner is clamped to 0.
  const Case cases[] = {
      {"on the monitor", WidgetPosition{100, 200}, both, kLeft, std::pair{100, 200}},
      {"fraction truncated toward zero", WidgetPosition{-10.9, 20.7}, both, kLeft, std::pair{-10, 20}},
      {"exactly 80 px on the left edge", WidgetPosition{-260, 200}, left_only, kLeft, left_corner},
      {"81 px on the left edge", WidgetPosition{-259, 200}, left_only, kLeft, std::pair{-259, 200}},
      {"exactly 80 px on the right edge", WidgetPosition{1840, 200}, left_only, kLeft, left_corner},
      {"exactly 50 px at the bottom", WidgetPosition{100, 1030}, left_only, kLeft, left_corner},
      {"on a monitor that was removed", WidgetPosition{3000, 300}, left_only, kLeft, left_corner},
      {"on the second monitor", WidgetPosition{3000, 300}, both, kLeft, std::pair{3000, 300}},
      {"scaled overlap on the second monitor", WidgetPosition{1920 - 680 + 160, 300}, std::vector{kRight}, kRight,
       right_corner},
      {"no position stored", std::nullopt, both, kLeft, left_corner},
      {"empty monitor list keeps the position", WidgetPosition{9000, 9000}, none, std::nullopt, std::pair{9000, 9000}},
      {"monitor request failed", WidgetPosition{100, 200}, failed, kLeft, left_corner},
      {"no primary: first listed", std::nullopt, std::vector{kRight, kLeft}, std::nullopt, right_corner},
      {"nothing known: the system places it", WidgetPosition{100, 200}, failed, std::nullopt, std::nullopt},
      {"monitor too small", std::nullopt, both, Monitor{"tiny", 300, 100, 0, 0, 1.0}, std::pair{0, 0}},
      {"saturated", WidgetPosition{1e12, -1e12}, none, std::nullopt,
       std::pair{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widget_placement(c.remembered, c.monitors, c.primary), c.expected) << c.what;
  }
}

// Here nullopt means the widget may stay where it is, or that there is no monitor to bring it to.
// A rescued widget lands flush with the edge, without the margins of the default corner.
TEST(WidgetPlacement, AWidgetOffEveryMonitorComesOntoTheNearestOne) {
  const std::vector<Monitor> both{kLeft, kRight};
  const std::vector<Monitor> left_only{kLeft};
  // Each axis is clamped by itself. From 1682, 1090 the widget goes to 1920 - 340 = 1580 and 1080
  // - 132 = 948. From 2500, 1600 the x already fits the right monitor, so only y changes, to 1440
  // - 264 = 1176.
  const struct {
    const char* what;
    WidgetPosition position;
    std::vector<Monitor> monitors;
    Placement expected;
  } cases[] = {
      {"on the monitor", {100, 200}, both, std::nullopt},
      {"81 px on the left edge", {-259, 200}, left_only, std::nullopt},
      {"exactly 80 px on the left edge", {-260, 200}, left_only, std::pair{0, 200}},
      {"past the bottom-right corner", {1682, 1090}, left_only, std::pair{1580, 948}},
      {"above and left of it", {-500, -300}, left_only, std::pair{0, 0}},
      {"right of both: the scaled widget on the right one", {5000, 300}, both, std::pair{3800, 300}},
      {"below the right one, nearer to it than to the left", {2500, 1600}, both, std::pair{2500, 1176}},
      {"a monitor smaller than the widget",
       {500, 500},
       std::vector{Monitor{"tiny", 300, 100, 0, 0, 1.0}},
       std::pair{0, 0}},
      {"no monitor", {9000, 9000}, std::vector<Monitor>{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widget_rescue_place(c.position, c.monitors), c.expected) << c.what;
  }
}

TEST(WidgetPlacement, StoredPositionMustHoldTwoNumbers) {
  // The parse result is dereferenced unchecked, so the texts passed in must be valid JSON. What
  // varies is the shape of the value, not its syntax.
  auto parsed = [](const char* text) { return read_widget_position(std::optional<Json>(*parse_json(text))); };
  EXPECT_EQ(parsed(R"({"x": 10, "y": -5})"), (WidgetPosition{10, -5}));
  // Integers and fractions are both accepted and end up as floating point, even the largest
  // unsigned 64-bit integer. Number-like strings, as in the next check, are not converted.
  EXPECT_EQ(parsed(R"({"x": 10.5, "y": 18446744073709551615})"), (WidgetPosition{10.5, 18446744073709551615.0}));
  EXPECT_EQ(parsed(R"({"x": "10", "y": 5})"), std::nullopt);
  EXPECT_EQ(parsed(R"({"x": 10})"), std::nullopt);
  EXPECT_EQ(parsed(R"([10, 5])"), std::nullopt);
  EXPECT_EQ(read_widget_position(std::nullopt), std::nullopt);
}

// A window that lives in memory; posted actions (from any thread) wait in a queue until run().
class FakeWidgetWindow final : public WidgetWindow {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(fn));
  }
  // A hidden window still exists; only close() and reset() make this false again. That difference
  // decides whether switching on builds a window or shows the old one.
  bool exists() override { return built; }
  // Logged differently from show_new(), so a test can tell a reused window from a freshly built
  // one.
  void show_existing() override {
    visible = true;
    log.push_back("show");
  }
  std::expected<void, std::string> build(bool always_on_top) override {
    // Fails before any field changes, so a failed build leaves no log entry and no half-built
    // window.
    if (fail_build) return std::unexpected(std::string("no web view"));
    built = true;
    on_top = always_on_top;
    // A rebuilt window starts without a place, so a position seen afterwards must have been set
    // since the build and cannot be left over from the previous window.
    position.reset();
    log.push_back("build");
    return {};
  }
  // The fixture tests see only kLeft, so their default corner is 1556, 900 and the farthest place
  // fully on screen is 1580, 948.
  std::expected<std::vector<Monitor>, std::string> monitors() override { return std::vector{kLeft}; }
  std::optional<Monitor> primary_monitor() override { return kLeft; }
  void set_outer_position(std::int32_t x, std::int32_t y) override { position = std::pair{x, y}; }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() override { return position; }
  void show_new() override {
    visible = true;
    log.push_back("show new");
  }
  void hide() override {
    visible = false;
    log.push_back("hide");
  }
  void close() override {
    // The position is left alone on closing; it lasts until the next build() or reset().
    built = visible = false;
    log.push_back("close");
  }
  std::expected<void, std::string> set_always_on_top(bool value) override {
    on_top = value;
    return {};
  }
  std::expected<void, std::string> show_main_window() override {
    log.push_back("main");
    return {};
  }
  bool user_moving() override { return moving; }
  // Plays the event loop on the calling thread. It goes on until the queue is empty, so actions
  // posted by other actions run in the same call.
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(queue_mutex);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      // Called after the lock is released: an action that posts again would otherwise lock the
      // same non-recursive mutex twice.
      fn();
    }
  }

  // Takes no lock, so it may only be called while no other thread can post. The start-up test
  // destroys the widget first.
  void reset() {
    queue.clear();
    built = visible = on_top = fail_build = moving = false;
    position.reset();
    log.clear();
  }

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool built = false, visible = false, on_top = false, fail_build = false, moving = false;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  std::vector<std::string> log;
};

class FakePresence final : public DesktopPresence {
 public:
  std::expected<bool, std::string> obstructed() override { return answer; }
  // May also hold an error, which lets a test act as if the state of the desktop could not be
  // found out.
  std::expected<bool, std::string> answer = false;
};

class DesktopWidgetTest : public DrinkFixture {
 public:
  void TearDown() override {
    // The widget was built over the fixture's stores, so it has to go before the base class tears
    // them down.
    widget_.reset();
    DrinkFixture::TearDown();
  }
  DesktopWidget& widget() {
    // Built on first use, so a test can write settings or change the fakes beforehand. After
    // widget_.reset() the next call gives a fresh widget over the same stores.
    if (!widget_) widget_ = std::make_unique<DesktopWidget>(*stores_, window_, presence_, timer_);
    return *widget_;
  }
  // A failed ASSERT in a helper returns from the helper only; the calling test carries on with its
  // failure recorded.
  void set_general(const char* json) { ASSERT_TRUE(config()->set("general", *parse_json(json)).has_value()); }
  std::string position_file() const { return slurp(data_ / std::string(kDesktopWidgetStoreFile)); }

  FakeWidgetWindow window_;
  FakePresence presence_;
  TimerState timer_;
  // Declared last and therefore destroyed first, before the window, presence and timer it was
  // given.
  std::unique_ptr<DesktopWidget> widget_;
};

// A missing switch and one of the wrong type both fall back to the default: the widget off, and
// always on top on. The string "false" therefore still leaves always on top set.
TEST_F(DesktopWidgetTest, StartUpReadsTheSwitches) {
  struct Case {
    const char* general;
    bool on, on_top;
  };
  for (const Case& c : {Case{R"({"isDesktopWidget": true})", true, true},
                        Case{R"({"isDesktopWidget": true, "isDesktopWidgetAlwaysOnTop": false})", true, false},
                        Case{R"({"isDesktopWidget": "true", "isDesktopWidgetAlwaysOnTop": "false"})", false, true},
                        Case{R"({})", false, true}}) {
    set_general(c.general);
    // A new widget and a cleared window for each case, so flags from the case before cannot make
    // this one pass.
    widget_.reset();
    window_.reset();
    widget().start_desktop_widget(false);
    window_.run();
    EXPECT_EQ(widget().state().enabled.load(), c.on) << c.general;
    EXPECT_EQ(window_.visible, c.on) << c.general;
    EXPECT_EQ(widget().state().always_on_top.load(), c.on_top) << c.general;
    // While the widget is off no window is built, so its on_top and position would say nothing
    // about the switches.
    if (c.on) {
      EXPECT_EQ(window_.on_top, c.on_top) << c.general;
      EXPECT_EQ(window_.position, (std::pair{1556, 900})) << c.general;
    }
  }
}

TEST_F(DesktopWidgetTest, SwitchingOffStoresThePositionAndOnAgainPlacesItThere) {
  widget().set_desktop_widget(true);
  window_.run();
  ASSERT_TRUE(window_.visible);
  window_.position = std::pair{300, 400};  // the user moved it; the window reports the move
  widget().save_widget_window_position();
  window_.position = std::pair{310, 420};  // a last move without a report
  // Switching off reads the window's place once more before closing it, which is why the file
  // holds 310, 420 and not the reported 300, 400.
  widget().set_desktop_widget(false);
  window_.run();
  EXPECT_FALSE(window_.built);
  EXPECT_EQ(position_file(), "{\n  \"position\": {\n    \"x\": 310.0,\n    \"y\": 420.0\n  }\n}\n");

  widget().set_desktop_widget(true);
  window_.run();
  EXPECT_EQ(window_.position, (std::pair{310, 420}));
  // A second "on" while it exists only shows it.
  widget().set_desktop_widget(true);
  window_.run();
  // Three times on and once off give two builds. The final "show" comes from the last call, which
  // found the window already there.
  EXPECT_EQ(window_.log, (std::vector<std::string>{"build", "show new", "close", "build", "show new", "show"}));
}

TEST_F(DesktopWidgetTest, MovesAreWrittenOncePerMonitorCycle) {
  widget().set_desktop_widget(true);
  window_.run();
  for (int x : {10, 20, 30}) {
    window_.position = std::pair{x, 50};
    widget().save_widget_window_position();
  }
  // Three moves were reported before this pass; the file must hold the last of them, x = 30.
  widget().monitor_pass();
  EXPECT_NE(position_file().find("\"x\": 30.0"), std::string::npos);
  // Nothing pending: a later pass leaves the file alone even if it changed meanwhile.
  std::filesystem::remove(data_ / std::string(kDesktopWidgetStoreFile));
  // With the file deleted, a needless write would show up as the file existing again.
  widget().monitor_pass();
  EXPECT_FALSE(std::filesystem::exists(data_ / std::string(kDesktopWidgetStoreFile)));
}

TEST_F(DesktopWidgetTest, AMoveThatEndsOffEveryMonitorBringsTheWidgetOntoTheNearest) {
  widget().set_desktop_widget(true);
  window_.run();
  // Dragged past the right edge: while the button is held it stays where the user has it.
  window_.moving = true;
  // Only 1920 - 1900 = 20 px are still on the monitor, too few to count as visible, yet the held
  // button puts off the rescue.
  window_.position = std::pair{1900, 500};
  widget().save_widget_window_position();
  EXPECT_EQ(window_.position, (std::pair{1900, 500}));
  // Let go there: the monitor's next pass brings it onto the monitor; that place is what is written.
  window_.moving = false;
  widget().monitor_pass();
  // The pass posts its correction to the event loop, so it takes effect only once the queue runs.
  // x becomes 1920 - 340 = 1580, while y = 500 already fits.
  window_.run();
  EXPECT_EQ(window_.position, (std::pair{1580, 500}));
  widget().monitor_pass();
  EXPECT_EQ(position_file(), "{\n  \"position\": {\n    \"x\": 1580.0,\n    \"y\": 500.0\n  }\n}\n");
  // Moved off screen by other means: brought back at once.
  window_.position = std::pair{-400, -300};
  // No button is held, so the correction happens inside this call, without a pass or a queue run.
  widget().save_widget_window_position();
  EXPECT_EQ(window_.position, (std::pair{0, 0}));
}

TEST_F(DesktopWidgetTest, MonitorHidesWhileLockedOrCoveredAndShowsAfterwards) {
  widget().set_desktop_widget(true);
  window_.run();
  struct Step {
    bool locked;
    std::expected<bool, std::string> covered;
    bool visible;
  };
  const Step steps[] = {
      {true, false, false},                                       // session locked
      {true, false, false},                                       // still locked: no second hide
      {false, false, true},                                       // unlocked
      {false, true, false},                                       // a full-screen window is active
      {false, std::unexpected(std::string("no display")), true},  // unknown counts as visible
  };
  for (const auto& step : steps) {
    timer_.locked.store(step.locked);
    presence_.answer = step.covered;
    widget().monitor_pass();
    window_.run();
    EXPECT_EQ(window_.visible, step.visible);
  }
  // Five passes leave four entries after the build: the second locked pass adds none, because the
  // monitor acts on changes and does not repeat a hide.
  EXPECT_EQ(window_.log, (std::vector<std::string>{"build", "show new", "hide", "show", "hide", "show"}));
}

TEST_F(DesktopWidgetTest, MonitorDoesNotBringBackAWidgetSwitchedOffMeanwhile) {
  widget().set_desktop_widget(true);
  window_.run();
  timer_.locked.store(true);
  widget().monitor_pass();
  window_.run();
  timer_.locked.store(false);
  widget().monitor_pass();  // posts a show...
  // The show is taken out of the queue and kept, so that it can run after the close, an order that
  // real event loops can produce.
  ASSERT_EQ(window_.queue.size(), 1u);
  auto late_show = std::move(window_.queue.front());
  window_.queue.clear();
  widget().set_desktop_widget(false);  // ...the user switches the widget off and it closes...
  window_.run();
  EXPECT_FALSE(window_.built);
  late_show();  // ...before the show reaches the event loop
  // Only build() sets `built`, so this catches a late show that creates the window again.
  EXPECT_FALSE(window_.built);
}

// The monitor thread itself: no timed wake-ups while the widget is off, passes while it is on, a
// move reported after switching off still written, and a sleeping monitor stops at once.
TEST_F(DesktopWidgetTest, MonitorThreadSleepsWhileTheWidgetIsOff) {
  const auto parked = [&] { return widget().monitor_parked(); };
  widget().start_desktop_widget(true, 5ms);
  ASSERT_TRUE(eventually(parked));
  std::this_thread::sleep_for(100ms);  // twenty periods
  EXPECT_EQ(widget().monitor_passes(), 0u);
  EXPECT_TRUE(parked());

  widget().set_desktop_widget(true);
  window_.run();
  // Once switched on, the parked thread has to wake by itself; the test never calls monitor_pass()
  // here.
  ASSERT_TRUE(eventually([&] { return widget().monitor_passes() >= 3; }));
  EXPECT_FALSE(parked());

  widget().set_desktop_widget(false);
  window_.run();
  ASSERT_TRUE(eventually(parked));
  window_.position = std::pair{640, 480};
  // The window is closed but the fake still gives a position. The report alone must wake the
  // parked monitor, which writes the move and parks again.
  widget().save_widget_window_position();
  EXPECT_TRUE(eventually([&] { return position_file().find("\"x\": 640.0") != std::string::npos; }));
  ASSERT_TRUE(eventually(parked));
  const auto passes = widget().monitor_passes();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(widget().monitor_passes(), passes);

  // Parked, the monitor has no timed wake-up: a stop that did not wake it would never return.
  const auto before = std::chrono::steady_clock::now();
  widget().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

TEST_F(DesktopWidgetTest, AlwaysOnTopWhileAbsentOnlyChangesTheFlag) {
  widget().set_desktop_widget_always_on_top(false);
  window_.run();
  EXPECT_FALSE(window_.built);
  widget().set_desktop_widget(true);
  window_.run();
  // build() copies its argument into on_top, so false here is the flag that was changed while no
  // window existed.
  EXPECT_FALSE(window_.on_top);
  widget().set_desktop_widget_always_on_top(true);
  window_.run();
  EXPECT_TRUE(window_.on_top);
}

TEST_F(DesktopWidgetTest, FailedBuildLeavesTheFlagsOn) {
  window_.fail_build = true;
  widget().set_desktop_widget(true);
  window_.run();
  EXPECT_FALSE(window_.built);
  // The flags record what the user asked for, not whether a window came up, so a failed build does
  // not switch the widget off.
  EXPECT_TRUE(widget().state().enabled.load());
  EXPECT_TRUE(widget().state().shown.load());
}

}  // namespace
}  // namespace zavo
