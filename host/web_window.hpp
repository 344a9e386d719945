#pragma once
// A window of the program: a top-level web view with its page, its QWebChannel and its `ipc`.
#include <functional>
#include <optional>
#include <string>

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "host/app_context.hpp"
#include "host/bridge.hpp"

class QCloseEvent;

namespace zavo {

class UrlOpener;

// Keeps the main frame on the app origin: http, https, mailto and tel go to the opener, every
// other address off the origin is refused. New-window requests never open a view.
class WebPage final : public QWebEnginePage {
  Q_OBJECT
 public:
  WebPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> open_externally, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  std::function<void(const QUrl&)> open_externally_;
};

// Whether a main-frame navigation to `url` may proceed; `hand_to_opener` tells whether a refused
// address goes to the system's opener.
bool main_frame_navigation_allowed(const QUrl& url, bool* hand_to_opener);

class WebWindow final : public QWebEngineView {
  Q_OBJECT
 public:
  using CloseHook = std::function<void(WebWindow&, QCloseEvent*)>;

  WebWindow(const WindowConfig& config, QWebEngineProfile* profile, BridgeRoutes routes,
            std::function<void(const QUrl&)> open_externally);

  const QString& label() const { return label_; }
  IpcBridge& bridge() { return *bridge_; }
  void set_close_hook(CloseHook hook) { close_hook_ = std::move(hook); }
  void load_app_page(const std::string& relative_url);
  // True from a successful load until the next load starts or the renderer ends.
  bool page_loaded() const { return page_loaded_; }
  // Kept above other windows or not. The window stays mapped and keeps every other state the
  // window manager holds for it (Qt's stay-on-top flag would unmap it and, when shown again,
  // give it a new native window without them).
  void set_keep_above(bool above);

 signals:
  // The window's outer position changed (physical pixels).
  void moved(QPoint position);
  // The window system mapped the window: the window manager has placed it by now, and where it
  // put it can differ from what Qt was told, without a move of Qt's record (physical pixels).
  void mapped(QPoint position);

 protected:
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

 private:
  void on_render_process_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);

  QString label_;
  bool skip_taskbar_;
  WebPage* page_;
  QWebChannel* channel_;
  IpcBridge* bridge_;
  CloseHook close_hook_;
  bool page_loaded_ = false;
  // Set once set_keep_above has been called: the state that each map of the window carries.
  std::optional<bool> keep_above_;
  QUrl last_app_url_;
  // Renderer ends within a minute of the previous one; the reload waits longer each time.
  int quick_renderer_ends_ = 0;
  qint64 last_renderer_end_ms_ = 0;
};

}  // namespace zavo
