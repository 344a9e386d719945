#include "host/setup.hpp"

#include <chrono>

#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/log.hpp"
#include "core/drinks/drink_history_signal.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/reminders/desktop_notification.hpp"
#include "core/reminders/desktop_widget.hpp"
#include "core/reminders/timer_state.hpp"
#include "core/store/store.hpp"
#include "host/app_lifecycle.hpp"
#include "host/app_windows.hpp"
#include "host/main_window.hpp"
#include "host/reminder_host.hpp"
#include "host/reminder_windows.hpp"
#include "host/web_window.hpp"

namespace zavo {

std::expected<void, std::string> setup_app(const StartupPorts& ports) {
  // 1. Temporary files of saves that a crash or a kill interrupted: every one whose writer is gone
  // (a restart after a crash comes within a second), and any older than a minute.
  remove_stale_temp_files(ports.stores.data_dir(), ports.clock.now(), std::chrono::minutes(1));

  // 2. The drink history, with automatic saving off; nothing may read the settings before it.
  if (auto opened = init_drink_history_store(ports.stores); !opened) return std::unexpected(opened.error());
  // Every change of it reaches the windows as one "drink-history-changed".
  start_drink_history_signal(ports.stores, ports.events, ports.executor);

  // 3. The core's listener of "reminder-session-closed".
  ports.reminder_windows.listen_reminder_session_closed();

  // 4. The close hook of "main", then "timer-thread" and "lock-monitor-thread".
  if (WebWindow* main = ports.windows.window(kMainWindowLabel)) main->set_close_hook(&intercept_main_close);
  if (auto started = ports.reminders.start(timer_state()); !started) return std::unexpected(started.error());

  // 5. The desktop widget comes with the reminders.
  ports.widget.start_desktop_widget();

  // 6. The UI language, from "config_store.json".
  if (auto config = ports.stores.open(kConfigStoreFile); !config) {
    log_err("failed to open " + std::string(kConfigStoreFile) + ": " + config.error());
  }
  init_language(ports.stores);

  // 7. Follow language changes.
  ports.stores.add_listener([](const StoreChange& change) { on_store_change(change); });

  // 8-9. Show "main" unless the start was silent. A silent start (at login) shows no page, so it
  // says on the desktop too that the drink history could not be read, at every start until the
  // user has dismissed the notice on the page.
  if (has_silent_arg(ports.args)) {
    if (untold_drink_history_copy(ports.stores)) ports.notifier.send_history_unreadable_notification();
    return {};
  }
  return show_main_window(ports.ui, ports.windows);
}

}  // namespace zavo
