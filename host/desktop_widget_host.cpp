#include "host/desktop_widget_host.hpp"

#include <chrono>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>

#include "core/app/settings.hpp"
#include "host/linux/screen_pixels.hpp"
#include "host/linux/x11_foreground_probe.hpp"
#include "host/linux/x11_window_state.hpp"
#include "host/main_window.hpp"
#include "host/web_window.hpp"

// Last: the X11 headers define macros such as Bool and None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zavo {
namespace {

constexpr std::chrono::seconds kUiAnswerTimeout{1};
// How long after a change of the screens the widget looks at its place: Qt's list of screens and
// the window manager's own moves have followed the change by then.
constexpr int kScreenSettleMs = 300;

std::string label() { return std::string(kDesktopWidgetLabel); }

}  // namespace

void QtWidgetWindow::post(std::function<void()> fn) {
  if (stopped_) return;
  if (ui_.is_ui_thread()) {
    fn();
    return;
  }
  ui_.post([this, fn = std::move(fn)] {
    if (!stopped_) fn();
  });
}

bool QtWidgetWindow::exists() { return !stopped_ && windows_.window(kDesktopWidgetLabel) != nullptr; }

void QtWidgetWindow::show_existing() {
  if (WebWindow* w = windows_.window(kDesktopWidgetLabel)) w->show();
}

std::expected<void, std::string> QtWidgetWindow::build(bool always_on_top) {
  if (stopped_) return std::unexpected(std::string("the application is closing"));
  if (exists()) return std::unexpected("a window labelled " + label() + " already exists");
  WindowConfig config;
  config.label = label();
  // Only a compositor makes the window's corners see-through; without one the page is told to
  // draw its card square, so no corners of another colour show around it.
  const bool translucent = x11_compositor_running();
  config.url = std::string(kDesktopWidgetRoute) + (translucent ? "" : "?window=opaque");
  config.title = std::string(kDesktopWidgetTitle);
  config.width = kDesktopWidgetWidth;
  config.height = kDesktopWidgetHeight;
  config.resizable = false;
  config.decorations = false;
  config.skip_taskbar = true;
  config.visible = false;
  config.focus = false;
  try {
    WebWindow& window = windows_.create_window(config);
    // A utility window (_NET_WM_WINDOW_TYPE_UTILITY): window managers keep it off the taskbar
    // and the window switcher, as a small tool on the desktop.
    window.setWindowFlags((window.windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    // The widget never takes the focus, so it is never the active window, where alone tooltips
    // show by default: a line cut short shows its whole text on hover, and the ring says what it
    // does.
    window.setAttribute(Qt::WA_AlwaysShowToolTips, true);
    on_top_ = always_on_top;
    window.set_keep_above(always_on_top && !below_);
    if (translucent) {
      window.setAttribute(Qt::WA_TranslucentBackground, true);
      window.page()->setBackgroundColor(Qt::transparent);
    }
    // Only the switch on the general page closes the widget (the program destroys the window
    // itself); a close from the window system would leave the switch on and the widget gone.
    window.set_close_hook([](WebWindow&, QCloseEvent* event) { event->ignore(); });
    const auto record = [this](QPoint) {
      if (widget_ != nullptr) widget_->save_widget_window_position();
    };
    QObject::connect(&window, &WebWindow::moved, &window, record);
    QObject::connect(&window, &WebWindow::mapped, &window, record);
    follow_screens(window);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void QtWidgetWindow::follow_screens(WebWindow& window) {
  // Nothing moves a window off a screen that went away or shrank under it (a window manager may,
  // or may not): the widget looks at its place after every change of the screens, and one that no
  // screen shows enough of is brought onto the nearest one, which is stored as its place.
  const auto changed = [this, &window] {
    QTimer::singleShot(kScreenSettleMs, &window, [this] {
      if (widget_ != nullptr && exists()) widget_->save_widget_window_position();
    });
  };
  const auto watch = [&window, changed](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, &window, changed);
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  QObject::connect(qGuiApp, &QGuiApplication::screenAdded, &window, [watch, changed](QScreen* screen) {
    watch(screen);
    changed();
  });
  QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, &window, changed);
}

void QtWidgetWindow::set_outer_position(std::int32_t x, std::int32_t y) {
  WebWindow* w = windows_.window(kDesktopWidgetLabel);
  if (w == nullptr) return;
  w->move(physical_to_logical(QPoint(x, y)));
}

std::optional<std::pair<std::int32_t, std::int32_t>> QtWidgetWindow::outer_position() {
  WebWindow* w = windows_.window(kDesktopWidgetLabel);
  if (w == nullptr) return std::nullopt;
  // The X server's answer, not Qt's record, which can say 0,0 for a widget mapped elsewhere.
  if (const auto p = x11_outer_position(w))
    return std::pair{static_cast<std::int32_t>(p->x()), static_cast<std::int32_t>(p->y())};
  const QPoint p = logical_to_physical(w->frameGeometry().topLeft());
  return std::pair{static_cast<std::int32_t>(p.x()), static_cast<std::int32_t>(p.y())};
}

void QtWidgetWindow::show_new() { show_existing(); }

void QtWidgetWindow::hide() {
  if (WebWindow* w = windows_.window(kDesktopWidgetLabel)) w->hide();
}

void QtWidgetWindow::close() { windows_.destroy_window(kDesktopWidgetLabel); }

std::expected<void, std::string> QtWidgetWindow::set_always_on_top(bool on_top) {
  if (windows_.window(kDesktopWidgetLabel) == nullptr) return std::unexpected(std::string("window not found"));
  on_top_ = on_top;
  apply_on_top();
  return {};
}

void QtWidgetWindow::step_below(bool below) {
  if (stopped_) return;
  below_ = below;
  apply_on_top();
}

void QtWidgetWindow::apply_on_top() {
  if (WebWindow* w = windows_.window(kDesktopWidgetLabel)) w->set_keep_above(on_top_ && !below_);
}

bool QtWidgetWindow::user_moving() { return x11_pointer_button_held().value_or(false); }

std::expected<void, std::string> QtWidgetWindow::show_main_window() { return zavo::show_main_window(ui_, windows_); }

X11DesktopPresence::~X11DesktopPresence() {
  if (display_ != nullptr) {
    forget_x11_display(display_);
    XCloseDisplay(display_);
  }
}

std::expected<bool, std::string> X11DesktopPresence::obstructed() {
  if (reminder_window_showing()) return true;
  return active_window_full_screen();
}

bool X11DesktopPresence::reminder_window_showing() {
  auto answer = ui_.call(
      [this] {
        for (const std::string& label : windows_.window_labels()) {
          if (!label.starts_with("reminder_")) continue;
          WebWindow* w = windows_.window(label);
          if (w != nullptr && w->isVisible()) return true;
        }
        return false;
      },
      kUiAnswerTimeout);
  return answer.value_or(false);
}

std::expected<bool, std::string> X11DesktopPresence::active_window_full_screen() {
  if (display_ == nullptr) {
    if (open_failed_) return std::unexpected(std::string("no X11 display"));
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      open_failed_ = true;
      return std::unexpected(std::string("no X11 display"));
    }
    tolerate_x11_errors(display_);
  }
  Display* d = display_;
  const Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  const Atom state_atom = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom full_screen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);

  // No window manager, or nothing active: nothing covers the desktop.
  const auto active = x11_long_property(d, DefaultRootWindow(d), active_atom, XA_WINDOW, 1);
  if (!active || active->size() != 1 || active->front() == None) return false;

  bool covered = false;
  if (const auto states = x11_long_property(d, active->front(), state_atom, XA_ATOM, 1024)) {
    for (const unsigned long state : *states) covered = covered || state == full_screen;
  }
  take_x11_error(d);
  return covered;
}

DesktopWidgetHost::DesktopWidgetHost(UiThread& ui, AppWindows& windows, StoreRegistry& stores)
    : window_(ui, windows), presence_(ui, windows), widget_(stores, window_, presence_, timer_state()) {
  window_.attach(&widget_);
}

DesktopWidgetHost::~DesktopWidgetHost() { shutdown(); }

void DesktopWidgetHost::shutdown() {
  widget_.stop();
  window_.shutdown();
}

}  // namespace zavo
