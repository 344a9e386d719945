#pragma once
// The "plugin:updater" group (granted to "main" only):
//   updater|check                {} -> {version, currentVersion} | null   (null: nothing newer)
//   updater|download_and_install {} -> null
//       installs the release that the last check offered (checks first when there was none);
//       while it downloads, "updater://progress" goes to the calling window:
//         {event: "Started", contentLength?} | {event: "Progress", chunkLength} | {event: "Finished"}
// Both run on threads of their own; the window's answer comes when they end.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/ports/ui_thread.hpp"
#include "core/update/updater.hpp"
#include "host/app_context.hpp"
#include "host/page_events.hpp"
#include "host/plugins/plugin_router.hpp"

namespace zavo {

// The updater's settings for this program: its release addresses, key and version, the running
// executable and user.
UpdaterSettings updater_settings(const AppContext& context);

// Runs a command's `body`; when it throws, `reply` is answered with "the update stopped
// unexpectedly: ..." (the page waits for an answer).
void run_answering_failures(const CommandReply& reply, const std::function<void()>& body);

class HostUpdater {
 public:
  // Progress events go to the pages through `events`.
  HostUpdater(UpdaterSettings settings, UiThread& ui, PageEvents& events);
  // Stops running transfers and waits for their threads.
  ~HostUpdater();
  HostUpdater(const HostUpdater&) = delete;
  HostUpdater& operator=(const HostUpdater&) = delete;

  PluginGroup plugin_group();

 private:
  // Runs `body` on a thread of its own. When it throws, or the thread cannot start, `reply` is
  // answered with the failure; false when the thread did not start.
  bool start(const CommandReply& reply, std::function<void()> body);
  void check(const PluginCall& call, const CommandReply& reply);
  void download_and_install(const PluginCall& call, const CommandReply& reply);

  PageEvents& events_;
  Updater updater_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> installing_{false};
  std::mutex mutex_;
  std::optional<UpdateOffer> last_offer_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers_;
};

}  // namespace zavo
