#pragma once
// The page side's one way into the host: the QWebChannel object `ipc` of a window.
//   invoke(callId, name, args)   args: the text of one JSON object
//   reply(callId, ok, payload)   exactly one per call; payload: JSON text
//   event(name, payload)         payload: JSON text
// The caller's window label and page origin come from the host, never from the message.
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>
#include <QUrl>

#include "core/app/command_host.hpp"
#include "core/ports/ui_thread.hpp"
#include "host/plugins/plugin_router.hpp"

namespace zavo {

// Answers every "plugin:" command with "plugin commands are not available yet" until the
// command groups are wired.
class UnavailablePluginRouter final : public PluginCommandRouter {
 public:
  void route(CommandCall call, const CommandReply& reply) override;
};

struct BridgeRoutes {
  CommandDispatcher* dispatcher = nullptr;
  PluginCommandRouter* plugins = nullptr;
  UiThread* ui = nullptr;
};

// Longest command name an answer repeats; longer names are unknown and echoed cut, with "…".
inline constexpr std::size_t kMaxCommandNameEcho = 128;
std::string name_for_echo(std::string_view name);

// True for the app's own page origin, zavo://app.
bool is_app_origin(const QUrl& url);

class IpcBridge : public QObject {
  Q_OBJECT

 public:
  // `page_url` answers the address of the page in the window's main frame at call time.
  IpcBridge(BridgeRoutes routes, QString window_label, std::function<QUrl()> page_url, QObject* parent = nullptr);

  const QString& window_label() const { return label_; }

 public slots:
  void invoke(int callId, const QString& name, const QString& args);

 signals:
  void reply(int callId, bool ok, const QString& payload);
  void event(const QString& name, const QString& payload);

 private:
  // `trim_after`: once answered, the host gives the memory the command's work left behind back
  // to the system (schedule_memory_trim).
  CommandReply make_reply(int call_id, bool trim_after = false);

  BridgeRoutes routes_;
  QString label_;
  std::function<QUrl()> page_url_;
};

}  // namespace zavo
