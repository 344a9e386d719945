/*
 * Shows reminder windows full screen and ties them to the sessions, the Esc grab and the history.
 * Calls may come from any thread: each display method moves its window work to the event loop,
 * where built_ and turns_ are touched without a lock. Most wait there for an answer, while
 * hide_window only posts its work. A hidden window is kept for a while so that show_existing can
 * reuse it, then it is destroyed and build_window has to make a new one. After shutdown the
 * display's methods return their failure or empty values.
 */
#include "host/reminder_windows.hpp"

#include <chrono>
#include <cmath>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "core/app/settings.hpp"
#include "core/base/log.hpp"
#include "host/linux/screen_pixels.hpp"
#include "host/linux/x11_window_state.hpp"
#include "host/memory_trim.hpp"
#include "host/web_window.hpp"

namespace zavo {
namespace {

// The longest a caller waits for the event loop. When it runs out, each waiting method gives its
// failure value: an error, false, nullopt or an empty list.
constexpr std::chrono::seconds kUiAnswerTimeout{10};

// Position and size are in physical pixels, with the scale beside them: a screen 3840 pixels wide
// at scale 2 is reported as 3840 and 2, not as 1920.
Monitor monitor_of(const QScreen* screen) {
  const QRect g = physical_geometry(*screen);
  Monitor m;
  m.name = screen->name().toStdString();
  m.width = static_cast<std::uint32_t>(g.width());
  m.height = static_cast<std::uint32_t>(g.height());
  m.x = g.x();
  m.y = g.y();
  m.scale_factor = screen->devicePixelRatio();
  return m;
}

// Full screen on the display `index`: the window is given that screen and its rectangle (Qt's
// own, when the screen is still there: the core's rectangle divides the physical top-left by the
// scale, which is not where Qt puts a scaled screen beside another), then the window system's
// full-screen state, which covers the screen the window is on.
void place_full_screen(WebWindow& window, std::size_t index, const LogicalRect& rect) {
  const auto screens = QGuiApplication::screens();
  // A reused window may still be full screen on another display; leaving that state first lets the
  // new screen and geometry apply.
  window.setWindowState(Qt::WindowNoState);
  window.winId();  // the native window exists from here on
  QRect geometry(rect.x, rect.y, static_cast<int>(rect.width), static_cast<int>(rect.height));
  // The index counts in the same screen order as monitors(). A screen unplugged since then can put
  // it out of range, and the core's rectangle is used instead.
  if (index < static_cast<std::size_t>(screens.size())) {
    QScreen* screen = screens[static_cast<qsizetype>(index)];
    if (window.windowHandle() != nullptr) window.windowHandle()->setScreen(screen);
    geometry = screen->geometry();
  }
  window.setGeometry(geometry);
  window.showFullScreen();
  window.raise();
}

template <class F>
auto on_ui(UiThread& ui, F fn) {
  return ui.call(std::move(fn), kUiAnswerTimeout);
}

}  // namespace

std::expected<std::vector<Monitor>, std::string> QtReminderDisplay::monitors() {
  if (stopped_) return std::unexpected(std::string("the application is closing"));
  auto answer = on_ui(ui_, [] {
    std::vector<Monitor> out;
    for (const QScreen* screen : QGuiApplication::screens()) out.push_back(monitor_of(screen));
    return out;
  });
  if (!answer) return std::unexpected(std::string("the event loop did not answer"));
  return *answer;
}

std::optional<Monitor> QtReminderDisplay::primary_monitor() {
  if (stopped_) return std::nullopt;
  auto answer = on_ui(ui_, []() -> std::optional<Monitor> {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return std::nullopt;
    return monitor_of(primary);
  });
  return answer ? *answer : std::nullopt;
}

// Only labels built here are looked up, so other application windows are left out, and a label
// whose window is gone is skipped.
std::vector<std::string> QtReminderDisplay::window_labels() {
  if (stopped_) return {};
  auto answer = on_ui(ui_, [this] {
    std::vector<std::string> labels;
    for (const auto& label : built_) {
      if (windows_.window(label) != nullptr) labels.push_back(label);
    }
    return labels;
  });
  return answer ? *answer : std::vector<std::string>{};
}

void QtReminderDisplay::hide_window(std::string_view label) {
  if (stopped_) return;
  // The label is copied because the posted work can run after the caller's string is gone.
  auto run = [this, label = std::string(label)] {
    if (stopped_) return;
    WebWindow* window = windows_.window(label);
    if (window == nullptr) return;
    window->hide();
    schedule_memory_trim();
    // Each hide takes a new number and its timer remembers it. If a hide makes the count 1 and a
    // show makes it 2, the timer holding 1 does nothing; the next hide makes it 3 and starts its
    // own full delay.
    const std::uint64_t turn = ++turns_[label];
    QTimer::singleShot(kReleaseDelayMs, &timers_, [this, label, turn] {
      if (stopped_ || turns_[label] != turn) return;
      WebWindow* hidden = windows_.window(label);
      // build_window does not advance the count, so the visibility check is what protects a window
      // built under the same label since the hide.
      if (hidden == nullptr || hidden->isVisible()) return;
      windows_.destroy_window(label);
      built_.erase(label);
      turns_.erase(label);
      schedule_memory_trim();
    });
  };
  // On the event-loop thread the window is hidden by the time this returns; from other threads it
  // is hidden later, and no result is reported.
  if (ui_.is_ui_thread()) {
    run();
  } else {
    ui_.post(run);
  }
}

// False covers a missing window, a closing application and an event loop that did not answer in
// time.
bool QtReminderDisplay::show_existing(std::string_view label, std::size_t index, const Monitor&,
                                      const LogicalRect& rect) {
  if (stopped_) return false;
  auto answer = on_ui(ui_, [this, label = std::string(label), index, rect] {
    WebWindow* window = windows_.window(label);
    if (window == nullptr || stopped_) return false;
    // Makes a pending release stale before the window is shown again.
    ++turns_[label];
    place_full_screen(*window, index, rect);
    return true;
  });
  return answer.value_or(false);
}

std::expected<void, std::string> QtReminderDisplay::build_window(std::string_view label, std::size_t index,
                                                                 const Monitor&, const LogicalRect& rect) {
  if (stopped_) return std::unexpected(std::string("the application is closing"));
  auto answer = on_ui(ui_, [this, label = std::string(label), index, rect]() -> std::expected<void, std::string> {
    // Checked again because shutdown can come between the request and its turn on the event loop.
    if (stopped_) return std::unexpected(std::string("the application is closing"));
    if (windows_.window(label) != nullptr) return std::unexpected("a window labelled " + label + " already exists");
    WindowConfig config;
    config.label = label;
    config.url = std::string(kReminderRoute) + "?label=" + label;
    config.title = "Zavo";
    config.width = static_cast<int>(rect.width);
    config.height = static_cast<int>(rect.height);
    config.resizable = true;
    config.maximizable = false;
    config.minimizable = false;
    config.closable = false;
    config.decorations = false;
    config.skip_taskbar = true;
    // Created hidden so that the flags and the transparent background are set before the first
    // show, which place_full_screen does.
    config.visible = false;
    config.focus = true;
    try {
      WebWindow& window = windows_.create_window(config);
      built_.insert(label);
      window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
      // Without a compositor nothing blends transparent pixels with the desktop, so the window
      // then keeps its opaque background.
      if (x11_compositor_running()) {
        window.setAttribute(Qt::WA_TranslucentBackground, true);
        window.page()->setBackgroundColor(Qt::transparent);
      }
      // Not closable: a close request leaves the window as it is.
      window.set_close_hook([](WebWindow&, QCloseEvent* event) { event->ignore(); });
      place_full_screen(window, index, rect);
      window.activateWindow();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    return {};
  });
  if (!answer) return std::unexpected(std::string("the event loop did not answer"));
  return *answer;
}

// The session object receives references to events_, windows_ and esc_, which are declared before
// it and so are built earlier and destroyed later. Settings are loaded on each call of the scope
// function; if they cannot be read, all displays are used.
ReminderWindowsHost::ReminderWindowsHost(const ReminderWindowsPorts& ports)
    : display_(ports.ui, ports.windows),
      events_(ports.events),
      windows_(display_,
               [&stores = ports.stores, &clock = ports.clock] {
                 auto settings = load_app_settings(stores, clock);
                 return settings ? settings->full_screen_scope : FullScreenScope::All;
               }),
      history_(ports.stores),
      sessions_(ReminderSessionPorts{ports.stores, ports.clock, ports.executor, timer_state(), events_, windows_, esc_,
                                     ports.track_event}) {}

ReminderWindowsHost::~ReminderWindowsHost() { shutdown(); }

// The listener captures this and stays registered, so stopped_ is what keeps later events away
// from the history.
void ReminderWindowsHost::listen_reminder_session_closed() {
  events_.listen(kReminderSessionClosedEvent, [this](std::string_view payload) {
    if (!stopped_) history_.on_reminder_session_closed(payload);
  });
}

// The flag is set first, so a session closed during the remaining steps is no longer written to
// the history.
void ReminderWindowsHost::shutdown() {
  stopped_ = true;
  display_.shutdown();
  esc_.shutdown();
}

}  // namespace zavo
