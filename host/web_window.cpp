#include "host/web_window.hpp"

#include <algorithm>

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "core/base/log.hpp"
#include "host/linux/screen_pixels.hpp"
#include "host/linux/x11_window_state.hpp"
#include "host/memory_trim.hpp"

namespace zavo {

bool main_frame_navigation_allowed(const QUrl& url, bool* hand_to_opener) {
  *hand_to_opener = false;
  if (is_app_origin(url)) return true;
  const QString scheme = url.scheme();
  *hand_to_opener = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                    scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
  return false;
}

WebPage::WebPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> open_externally, QObject* parent)
    : QWebEnginePage(profile, parent), open_externally_(std::move(open_externally)) {}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  // Sub-frames show only the program's own content (or an empty frame), never another origin.
  if (!isMainFrame)
    return is_app_origin(url) || url.toString() == QLatin1String("about:blank") ||
           url.toString() == QLatin1String("about:srcdoc");
  bool to_opener = false;
  if (main_frame_navigation_allowed(url, &to_opener)) return true;
  if (to_opener && open_externally_) open_externally_(url);
  return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return nullptr; }

WebWindow::WebWindow(const WindowConfig& config, QWebEngineProfile* profile, BridgeRoutes routes,
                     std::function<void(const QUrl&)> open_externally)
    : label_(QString::fromStdString(config.label)), skip_taskbar_(config.skip_taskbar) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  page_ = new WebPage(profile, std::move(open_externally), this);
  setPage(page_);
  channel_ = new QWebChannel(this);
  bridge_ = new IpcBridge(
      routes, label_, [page = page_] { return page->url(); }, this);
  channel_->registerObject(QStringLiteral("ipc"), bridge_);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
  connect(page_, &QWebEnginePage::loadStarted, this, [this] {
    page_loaded_ = false;
    bridge_->drop_parts();
  });
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    page_loaded_ = ok;
    // In a see-through window, a transparent page background set before the page has loaded
    // does not hold: the page's renderer draws as if opaque and clears nothing between frames,
    // so what the page leaves transparent (the widget's rounded corners) stays opaque white.
    // Set again once loaded (through another transparent colour, as the page ignores the
    // colour it already has), it holds.
    if (ok && testAttribute(Qt::WA_TranslucentBackground)) {
      page_->setBackgroundColor(QColor(255, 255, 255, 0));
      page_->setBackgroundColor(Qt::transparent);
    }
    schedule_memory_trim();
  });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this, &WebWindow::on_render_process_ended);
  // Some main-frame navigations (about:blank) commit without asking acceptNavigationRequest; a
  // window that lands off the app origin goes back to the app page it showed.
  connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (url.isEmpty() || is_app_origin(url)) {
      if (!url.isEmpty()) last_app_url_ = url;
      return;
    }
    log_err("refused navigation of " + label_.toStdString() + " to " + url.toString().left(200).toStdString());
    page_->load(last_app_url_.isValid() ? last_app_url_ : QUrl(QString::fromLatin1(kPageOrigin) + QStringLiteral("/")));
  });
  // Drops stay with the page (no native file-drop handling either way).

  setWindowTitle(QString::fromStdString(config.title));
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (config.minimizable) flags |= Qt::WindowMinimizeButtonHint;
  if (config.maximizable) flags |= Qt::WindowMaximizeButtonHint;
  if (config.closable) flags |= Qt::WindowCloseButtonHint;
  // A window without decorations asks for none at all: with the title and button hints beside
  // the frameless one, the X11 window still announced a title bar and buttons (_MOTIF_WM_HINTS)
  // and window managers drew them.
  if (!config.decorations) flags = Qt::Window | Qt::FramelessWindowHint;
  setWindowFlags(flags);
  if (config.resizable) {
    resize(config.width, config.height);
    setMinimumSize(config.min_width, config.min_height);
  } else {
    setFixedSize(config.width, config.height);
  }
  if (!config.focus) setAttribute(Qt::WA_ShowWithoutActivating, true);
}

// The page's renderer ended (killed, out of memory, crashed): the page is loaded again at the
// address it had, so the window works as before; the tray, the timer and the reminders live in
// this process and are not touched. Repeated ends within a minute wait longer, up to a minute.
void WebWindow::on_render_process_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
  page_loaded_ = false;
  static constexpr const char* kStatus[] = {"ended normally", "ended abnormally", "crashed", "was killed"};
  const int index = static_cast<int>(status);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  quick_renderer_ends_ =
      (last_renderer_end_ms_ != 0 && now - last_renderer_end_ms_ < 60'000) ? quick_renderer_ends_ + 1 : 0;
  last_renderer_end_ms_ = now;
  const int delay_ms = std::min(60'000, 500 << std::min(quick_renderer_ends_, 7));
  const QUrl url = page_->url();
  log_err("window " + label_.toStdString() + ": the page's renderer " +
          (index >= 0 && index < 4 ? kStatus[index] : "ended") + " (exit code " + std::to_string(exit_code) +
          "); reloading " + url.toString().toStdString() + " in " + std::to_string(delay_ms) + " ms");
  if (!is_app_origin(url)) return;
  QTimer::singleShot(delay_ms, this, [this, url] {
    if (page_loaded_) return;
    // The engine does not give the profile's page scripts (the bridge client among them) to the
    // renderer that replaces a lost one; the page carries them itself from now on. (Each script
    // does nothing when it finds itself already run.)
    QWebEngineScriptCollection& own = page_->scripts();
    for (const QWebEngineScript& script : page_->profile()->scripts()->toList()) {
      if (own.find(script.name()).isEmpty()) own.insert(script);
    }
    page_->load(url);
  });
}

void WebWindow::load_app_page(const std::string& relative_url) {
  page_->load(QUrl(QString::fromLatin1(kPageOrigin) + QStringLiteral("/") + QString::fromStdString(relative_url)));
}

void WebWindow::closeEvent(QCloseEvent* event) {
  if (close_hook_) {
    close_hook_(*this, event);
    return;
  }
  QWebEngineView::closeEvent(event);
}

void WebWindow::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  // Where the window is, as the X server has it: Qt's record can be wrong until the window
  // manager moves the window once.
  if (const auto p = x11_outer_position(this)) {
    emit moved(*p);
    return;
  }
  emit moved(logical_to_physical(frameGeometry().topLeft()));
}

bool WebWindow::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
  // A place read when the window was asked to move may be older than the window manager's
  // placement of it, which it makes before the map.
  if (type == QByteArrayLiteral("xcb_generic_event_t") && x11_is_map_notify(message)) {
    if (const auto p = x11_outer_position(this)) emit mapped(*p);
  }
  return QWebEngineView::nativeEvent(type, message, result);
}

void WebWindow::showEvent(QShowEvent* event) {
  // Runs before the window is mapped, so the window manager sees the states with the map.
  if (skip_taskbar_) x11_set_wm_state(this, "_NET_WM_STATE_SKIP_TASKBAR", true, false);
  if (keep_above_) x11_set_wm_state(this, "_NET_WM_STATE_ABOVE", *keep_above_, false);
  QWebEngineView::showEvent(event);
}

void WebWindow::set_keep_above(bool above) {
  keep_above_ = above;
  // No native window yet: the first map carries the state (showEvent).
  const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  if (x11 && !testAttribute(Qt::WA_WState_Created)) return;
  if (x11 && x11_set_wm_state(this, "_NET_WM_STATE_ABOVE", above, isVisible())) return;
  // Without X11 (or before the native window exists): Qt's flag, which hides the window.
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == above) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, above);
  if (visible) show();
}

}  // namespace zavo
