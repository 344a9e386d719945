#pragma once
// The page side's one way into the host: the QWebChannel object `ipc` of a window.
//   invoke(callId, name, args)   args: the text of one JSON object
//   invokePart(callId, part)     a long args text comes in pieces, each in a message of its own;
//                                the call's invoke brings the last piece
//   reply(callId, ok, payload)   exactly one per call; payload: JSON text
//   event(name, payload)         payload: JSON text
// The caller's window label and page origin come from the host, never from the message.
// The origin is judged when the call arrives. Calls of one window are routed in the order they
// arrived, on the event-loop thread. A large argument is never read there: a command that runs on
// a worker reads it itself; any other's is read on `BridgeRoutes::readers` while the event loop
// goes on, and the window's later calls wait for it (not the event loop).
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <QObject>
#include <QString>
#include <QUrl>

#include "core/app/command_host.hpp"
#include "core/base/executor.hpp"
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
  // Where large arguments are read (converted and parsed), so that no argument's size holds the
  // event loop. Without it every argument is read on the event-loop thread.
  Executor* readers = nullptr;
};

// Arguments of at least this many UTF-16 units are read on `BridgeRoutes::readers`.
inline constexpr qsizetype kArgsReadAside = 64 * 1024;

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
  ~IpcBridge() override;

  const QString& window_label() const { return label_; }
  // A new page is loading: pieces of the old page's calls go.
  void drop_parts() { parts_.clear(); }

 public slots:
  void invoke(int callId, const QString& name, const QString& last_part);
  void invokePart(int callId, const QString& part);

 signals:
  void reply(int callId, bool ok, const QString& payload);
  void event(const QString& name, const QString& payload);

 private:
  // `trim_after`: once answered, the host gives the memory the command's work left behind back
  // to the system (schedule_memory_trim).
  CommandReply make_reply(int call_id, bool trim_after = false);

  // Calls that arrived while an earlier one's argument was still being read, in arrival order.
  // Shared with the readers: calls already taken are routed even when the window is gone (their
  // answers are then dropped), as they would have been had they been read at once.
  struct Arrivals;

  BridgeRoutes routes_;
  QString label_;
  std::function<QUrl()> page_url_;
  std::shared_ptr<Arrivals> arrivals_;
  std::unordered_map<int, QString> parts_;
};

}  // namespace zavo
