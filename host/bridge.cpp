#include "host/bridge.hpp"

#include <atomic>
#include <deque>
#include <expected>
#include <optional>
#include <utility>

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

namespace {

// The argument text as one JSON object, or the whole rejection text.
std::expected<Json, std::string> read_args(const std::string& command, const QString& args) {
  try {
    // A key named twice would let two readers of the arguments see different values: refused.
    auto parsed = parse_json(args.toStdString(), JsonParseOptions{.reject_duplicate_keys = true});
    if (!parsed) return std::unexpected(invalid_args_text("args", command, parsed.error()));
    if (!parsed->is_object()) {
      return std::unexpected(
          invalid_args_text("args", command, "expected a JSON object, found " + std::string(parsed->type_name())));
    }
    return std::move(*parsed);
  } catch (const std::exception& e) {
    // No memory for the text's copy: the call is still answered.
    return std::unexpected(invalid_args_text("args", command, e.what()));
  }
}

}  // namespace

struct IpcBridge::Arrivals {
  struct Call {
    std::string command;
    CommandReply reply;
    std::optional<std::expected<Json, std::string>> args;  // none while being read
  };

  BridgeRoutes routes;
  std::string label;
  std::deque<std::shared_ptr<Call>> waiting;
  bool routing = false;

  void route(std::string command, std::expected<Json, std::string> args, const CommandReply& reply) const {
    if (!args) {
      reply(false, rejection_payload(args.error()));
      return;
    }
    CommandCall call{std::move(command), std::move(*args), label};
    if (call.name.starts_with(kPluginPrefix)) {
      if (routes.plugins != nullptr) {
        routes.plugins->route(std::move(call), reply);
      } else {
        UnavailablePluginRouter{}.route(std::move(call), reply);
      }
      return;
    }
    if (routes.dispatcher != nullptr) {
      route_core_command(*routes.dispatcher, std::move(call), reply);
    } else {
      reply(false, rejection_payload(command_not_found_text(call.name)));
    }
  }

  // Routes the waiting calls from the front for as long as their arguments are read. A call
  // routed from here may run an event loop of its own that brings the next read: that one is
  // routed by this loop, after the current call.
  void route_read() {
    if (routing) return;
    routing = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{routing};
    while (!waiting.empty() && waiting.front()->args.has_value()) {
      const std::shared_ptr<Call> call = std::move(waiting.front());
      waiting.pop_front();
      route(std::move(call->command), std::move(*call->args), call->reply);
    }
  }
};

IpcBridge::IpcBridge(BridgeRoutes routes, QString window_label, std::function<QUrl()> page_url, QObject* parent)
    : QObject(parent),
      routes_(routes),
      label_(std::move(window_label)),
      page_url_(std::move(page_url)),
      arrivals_(std::make_shared<Arrivals>(Arrivals{.routes = routes, .label = label_.toStdString()})) {}

IpcBridge::~IpcBridge() = default;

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
    // Converted where the answer was made: a large answer does not hold the event loop for it.
    auto deliver = [state, ok, text = QString::fromStdString(payload)] {
      // The window may be gone by now: the answer is dropped.
      if (IpcBridge* bridge = state->bridge.data()) emit bridge->reply(state->call_id, ok, text);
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

void IpcBridge::invokePart(int callId, const QString& part) {
  // Kept only from the app's own page; the call's invoke is judged again.
  if (!is_app_origin(page_url_())) {
    parts_.erase(callId);
    return;
  }
  parts_[callId] += part;
}

void IpcBridge::invoke(int callId, const QString& name, const QString& last_part) {
  QString joined;
  const auto parts = parts_.find(callId);
  const bool in_pieces = parts != parts_.end();
  if (in_pieces) {
    joined = std::move(parts->second);
    parts_.erase(parts);
    joined += last_part;
  }
  const QString& args = in_pieces ? joined : last_part;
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
  Arrivals& arrivals = *arrivals_;
  const bool large = args.size() >= kArgsReadAside;
  if (large && arrivals.waiting.empty() && routes_.dispatcher != nullptr && !command.starts_with(kPluginPrefix) &&
      routes_.dispatcher->reads_args_aside(command)) {
    // The command runs on a worker: it reads its arguments there, and the window's next call is
    // routed right after it, as a small one would be.
    CommandCall call{command, Json::object(), label_.toStdString()};
    call.read_args = [command, text = args] { return read_args(command, text); };
    route_core_command(*routes_.dispatcher, std::move(call), reply);
    return;
  }
  const bool read_aside = large && routes_.readers != nullptr && routes_.ui != nullptr;
  if (!read_aside && arrivals.waiting.empty()) {
    arrivals.route(command, read_args(command, args), reply);
    return;
  }
  auto call = std::make_shared<Arrivals::Call>(Arrivals::Call{command, reply, std::nullopt});
  arrivals.waiting.push_back(call);
  if (!read_aside) {
    // Small, but behind a call still being read: routed after it.
    call->args = read_args(command, args);
    return;
  }
  routes_.readers->post([call, text = args, arrivals = arrivals_, ui = routes_.ui]() mutable {
    std::expected<Json, std::string> read = read_args(call->command, text);
    text = QString();
    ui->post([call, arrivals, read = std::move(read)]() mutable {
      call->args = std::move(read);
      arrivals->route_read();
    });
  });
}

}  // namespace zavo
