/*
 * Serves the page's two update commands, each on a worker thread that sends its own reply when it
 * ends. A check leaves its offer in last_offer_ under mutex_, and an install starts from a copy of
 * that offer or checks for itself when there is none. installing_ admits one install at a time.
 * Both commands hand stopping_ to the updater, and the destructor sets it before joining the
 * threads, because their bodies use this object's members.
 */
#include "host/updater_host.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/app/posix_system_info.hpp"
#include "core/base/log.hpp"
#include "core/update/self_install.hpp"

namespace zavo {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr std::string_view kProgressEvent = "updater://progress";

Json offer_payload(const UpdateOffer& offer, const std::string& current) {
  Json payload = Json::object();
  payload["version"] = offer.version;
  payload["currentVersion"] = current;
  return payload;
}

}  // namespace

UpdaterSettings updater_settings(const AppContext& context) {
  UpdaterSettings s;
  s.endpoints = context.updater.endpoints;
  s.pubkey = context.updater.pubkey;
  s.policy.allow_loopback_http = context.updater.allow_loopback_http;
  s.current_version = context.package.version_text;
  // Without a path the field keeps its default; the constructor posts no removal when it is empty.
  if (auto exe = startup_executable_path()) s.executable = *exe;
  s.user = ::geteuid();
  if (const char* home = std::getenv("HOME")) s.home = home;
  return s;
}

// An exception that left a thread's function would call std::terminate, so one derived from
// std::exception becomes a log line and an error reply here.
void run_answering_failures(const CommandReply& reply, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    log_err(std::string("updater: ") + e.what());
    send_plugin_result(reply, std::unexpected("the update stopped unexpectedly: " + std::string(e.what())));
  }
}

// The posted closure holds a copy of the path and not `this`, so it does not depend on this object
// still existing when it runs.
HostUpdater::HostUpdater(UpdaterSettings settings, UiThread& ui, PageEvents& events)
    : events_(events), updater_(std::move(settings)) {
  // Once this start of the program runs its event loop, the executable that an update replaced
  // is no longer needed.
  if (!updater_.settings().executable.empty())
    ui.post([exe = updater_.settings().executable] { remove_previous_executable(exe); });
}

HostUpdater::~HostUpdater() {
  stopping_ = true;
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined without mutex_ held: a running check takes that mutex to store its offer, and joining
  // under it would deadlock.
  for (auto& worker : workers) worker.thread.join();
}

bool HostUpdater::start(const CommandReply& reply, std::function<void()> body) {
  std::lock_guard lock(mutex_);
  // Threads of earlier commands that have ended are joined here.
  workers_.remove_if([](Worker& worker) {
    // The flag is set after the body has returned, so the join below cannot wait on a thread that
    // still wants mutex_, which is held here.
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  // Shared by the thread and its list entry, as the thread may finish before the entry is in the
  // list.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    workers_.push_back(Worker{std::thread([body = std::move(body), done, reply] {
                                run_answering_failures(reply, body);
                                *done = true;
                              }),
                              done});
  } catch (const std::system_error& e) {
    log_err(std::string("updater: cannot start a thread: ") + e.what());
    send_plugin_result(
        reply, std::unexpected("the update stopped unexpectedly: cannot start a thread: " + std::string(e.what())));
    return false;
  }
  return true;
}

PluginGroup HostUpdater::plugin_group() {
  // The handlers capture `this`, so they must not be called once this object is destroyed.
  PluginGroup g;
  g["check"] = [this](const PluginCall& call, const CommandReply& reply) { check(call, reply); };
  g["download_and_install"] = [this](const PluginCall& call, const CommandReply& reply) {
    download_and_install(call, reply);
  };
  return g;
}

void HostUpdater::check(const PluginCall&, const CommandReply& reply) {
  start(reply, [this, reply] {
    auto found = updater_.check(&stopping_);
    if (!found) {
      log_err("update check failed: " + found.error());
      return send_plugin_result(reply, std::unexpected(found.error()));
    }
    {
      std::lock_guard lock(mutex_);
      // A check that finds nothing newer clears an earlier offer, so the next install checks
      // again; a failed check returned above and leaves it as it was.
      last_offer_ = *found;
    }
    send_plugin_result(reply, *found ? offer_payload(**found, updater_.settings().current_version) : Json());
  });
}

void HostUpdater::download_and_install(const PluginCall& call, const CommandReply& reply) {
  // exchange returns the earlier value: the first call sees false and goes on, a second during the
  // install sees true and leaves the flag alone.
  if (installing_.exchange(true)) {
    send_plugin_result(reply, std::unexpected(std::string("an update is already being installed")));
    return;
  }
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(mutex_);
    offer = last_offer_;
  }
  const bool started = start(reply, [this, reply, offer, window = call.window_label]() mutable {
    // Clears installing_ on every way out of the body, early returns and exceptions included.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{installing_};
    if (!offer) {
      auto found = updater_.check(&stopping_);
      if (!found) return send_plugin_result(reply, std::unexpected(found.error()));
      if (!*found) return send_plugin_result(reply, std::unexpected(std::string("no update is available")));
      offer = **found;
    }

    // Chunks are summed and sent at most every 100 ms, so a large download does not flood the page.
    auto send_event = [this, &window](const Json& payload) {
      events_.emit_page_event(window, std::string(kProgressEvent), payload);
    };
    std::uint64_t pending = 0;
    auto last = std::chrono::steady_clock::time_point{};
    auto flush = [&] {
      if (pending == 0) return;
      Json payload = Json::object();
      payload["event"] = "Progress";
      payload["chunkLength"] = pending;
      send_event(payload);
      pending = 0;
      last = std::chrono::steady_clock::now();
    };
    UpdateProgress progress;
    progress.started = [&](std::uint64_t length) {
      Json payload = Json::object();
      payload["event"] = "Started";
      if (length > 0) payload["contentLength"] = length;
      send_event(payload);
    };
    // For example, after a send at 0 ms, chunks of 5000 at 40 ms and 7000 at 80 ms only add up; a
    // tick at 100 ms sends one event of 12000.
    auto flush_due = [&] {
      if (std::chrono::steady_clock::now() - last >= kProgressInterval) flush();
    };
    progress.chunk = [&](std::uint64_t length) {
      pending += length;
      flush_due();
    };
    // Lets bytes already counted go out even when no further chunk arrives; with none pending,
    // flush sends nothing.
    progress.tick = flush_due;
    progress.finished = [&] {
      // Sends the remainder regardless of the interval, so the chunk lengths add up to the whole
      // before "Finished".
      flush();
      Json payload = Json::object();
      payload["event"] = "Finished";
      send_event(payload);
    };

    log_out("installing the update to version " + offer->version);
    if (auto installed = updater_.download_and_install(*offer, progress, &stopping_); !installed) {
      log_err("update installation failed: " + installed.error());
      return send_plugin_result(reply, std::unexpected(installed.error()));
    }
    log_out("the update to version " + offer->version + " is installed; it runs from the next start");
    send_plugin_result(reply, Json());
  });
  // The body never ran, so its guard did not either; left set, the flag would refuse every later
  // install. start has already replied.
  if (!started) installing_ = false;
}

}  // namespace zavo
