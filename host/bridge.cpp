#include "host/bridge.hpp"

#include <atomic>

#include <QPointer>

#include "core/base/json.hpp"
#include "core/base/log.hpp"
#include "host/memory_trim.hpp"

namespace zavo {

void UnavailablePluginRouter::route(CommandCall, const CommandReply& reply) {
  reply(false, rejection_payload("plugin commands are not available yet"));
}

bool is_app_origin(const QUrl& url) {
  return url.scheme() == QLatin1String("zavo") && url.host() == QLatin1String("app") && url.port() == -1 &&
         url.userInfo().isEmpty();
}

IpcBridge::IpcBridge(BridgeRoutes routes, QString window_label, std::function<QUrl()> page_url, QObject* parent)
    : QObject(parent), routes_(routes), label_(std::move(window_label)), page_url_(std::move(page_url)) {}

namespace {

// Commands that read, merge or hand over a whole history, backup or snapshot: besides their own
// freed heap, the pages they ran through (the engine's, the bridge's copies of a text of many
// megabytes) stay resident until the next trim, which otherwise comes only with a page load or a
// hidden window.
bool leaves_much_behind(std::string_view command) {
  return command == "preview_drink_import" || command == "confirm_drink_import" ||
         command == "restore_cloud_snapshot" || command == "export_cloud_snapshot" ||
         command == "sync_merge_remote_days";
}

}  // namespace

CommandReply IpcBridge::make_reply(int call_id, bool trim_after) {
  struct State {
    QPointer<IpcBridge> bridge;
    int call_id;
    UiThread* ui;
    bool trim_after;
    std::atomic<bool> done{false};
  };
  auto state = std::make_shared<State>();
  state->bridge = this;
  state->call_id = call_id;
  state->ui = routes_.ui;
  state->trim_after = trim_after;
  return [state](bool ok, std::string payload) {
    if (state->done.exchange(true)) {
      log_err("a command answered twice; the second answer is dropped");
      return;
    }
    auto deliver = [state, ok, payload = std::move(payload)] {
      // The window may be gone by now: the answer is dropped.
      if (IpcBridge* bridge = state->bridge.data())
        emit bridge->reply(state->call_id, ok, QString::fromStdString(payload));
      if (state->trim_after) schedule_memory_trim();
    };
    if (state->ui == nullptr || state->ui->is_ui_thread()) {
      deliver();
    } else {
      state->ui->post(std::move(deliver));
    }
  };
}

std::string name_for_echo(std::string_view name) {
  if (name.size() <= kMaxCommandNameEcho) return std::string(name);
  std::size_t end = kMaxCommandNameEcho;
  // Never cut a UTF-8 sequence in two.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end)) + "…";
}

void IpcBridge::invoke(int callId, const QString& name, const QString& args) {
  const std::string command = name.toStdString();
  const CommandReply reply = make_reply(callId, leaves_much_behind(command));
  // No command has a name this long; the answer echoes only its beginning.
  if (command.size() > kMaxCommandNameEcho) {
    reply(false, rejection_payload(command_not_found_text(name_for_echo(command))));
    return;
  }
  if (!is_app_origin(page_url_())) {
    reply(false, rejection_payload("Command " + command + " not allowed by ACL"));
    return;
  }
  // A key named twice would let two readers of the arguments see different values: refused.
  auto parsed = parse_json(args.toStdString(), JsonParseOptions{.reject_duplicate_keys = true});
  if (!parsed) {
    reply(false, rejection_payload(invalid_args_text("args", command, parsed.error())));
    return;
  }
  if (!parsed->is_object()) {
    reply(false, rejection_payload(invalid_args_text(
                     "args", command, "expected a JSON object, found " + std::string(parsed->type_name()))));
    return;
  }
  CommandCall call{command, std::move(*parsed), label_.toStdString()};
  if (command.starts_with(kPluginPrefix)) {
    if (routes_.plugins != nullptr) {
      routes_.plugins->route(std::move(call), reply);
    } else {
      UnavailablePluginRouter{}.route(std::move(call), reply);
    }
    return;
  }
  if (routes_.dispatcher != nullptr) {
    route_core_command(*routes_.dispatcher, std::move(call), reply);
  } else {
    reply(false, rejection_payload(command_not_found_text(command)));
  }
}

}  // namespace zavo
