#pragma once
// The analytics client: the one in-memory State with its lock and lazy load, the measurement
// configuration, event recording and the start of each upload.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/analytics/analytics_payload.hpp"
#include "core/analytics/analytics_state.hpp"
#include "core/analytics/analytics_uploader.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/ports/system_info.hpp"

namespace zavo {

inline constexpr std::string_view kMeasurementIdVariable = "ZAVO_GA4_MEASUREMENT_ID";
inline constexpr std::string_view kApiSecretVariable = "ZAVO_GA4_API_SECRET";
inline constexpr std::string_view kInstallChannelVariable = "ZAVO_INSTALL_CHANNEL";

// A state that could not be written is written again after this delay, doubled after each
// further failure up to the longest one.
inline constexpr std::chrono::milliseconds kStateSaveRetryDelay{1000};
inline constexpr std::chrono::milliseconds kStateSaveRetryLongestDelay{60000};
// A state file larger than this is not ours.
inline constexpr std::uint64_t kMaxStateFileBytes = 1024 * 1024;

// The measurement id and API secret this build was configured with (empty unless the build set
// them).
std::string_view build_measurement_id();
std::string_view build_api_secret();

struct AnalyticsSetup {
  // Folder of "desktop-analytics.json" and "install-channel"; empty means the temporary folder.
  std::filesystem::path data_dir;
  std::string app_version;
  std::string os = "linux";
  EnvReader env = process_env_reader();
  std::string builtin_measurement_id = std::string(build_measurement_id());
  std::string builtin_api_secret = std::string(build_api_secret());
  // The shipped program always posts to the HTTPS endpoint; tests replace these in-process.
  std::string collect_endpoint = std::string(kCollectEndpoint);
  UploadSettings upload = default_upload_settings();

  static UploadSettings default_upload_settings();
};

class DesktopAnalytics {
 public:
  // Everything passed in outlives the client. Nothing is read until first use.
  DesktopAnalytics(AnalyticsSetup setup, const Clock& clock, Executor& executor, const SystemInfo& system);
  // Writes a state whose save failed earlier, one last time.
  ~DesktopAnalytics();
  DesktopAnalytics(const DesktopAnalytics&) = delete;
  DesktopAnalytics& operator=(const DesktopAnalytics&) = delete;

  // Records one event: never fails towards the caller. Returns once the state is saved and the
  // upload started.
  void track_event(std::string_view name, const Json& params) noexcept;
  // `drink_recorded`, then `drink_goal_reached` when this drink crossed the goal.
  void track_drink_recorded(std::string_view source, std::int64_t amount, std::int64_t today_total_after,
                            std::int64_t goal, bool goal_reached, bool deferred) noexcept;

  // The bodies of the analytics commands. A switch that could not be saved answers the cause; it
  // holds for this run and its save is tried again (next change, a timer, the end of the run).
  std::expected<void, std::string> set_enabled(bool enabled) noexcept;
  bool is_enabled() noexcept;
  void record_exception(const std::string& message, const std::string& stack, const std::string& screen) noexcept;

  const std::filesystem::path& state_path();
  const std::optional<AnalyticsConfig>& config();
  std::int64_t session_id();
  // A copy of the state as it stands (loading it when needed).
  State snapshot();

 private:
  void ensure_loaded();  // under mutex_
  // Under mutex_: writes the state. A failed write leaves it pending and arms a retry.
  std::expected<void, std::string> save();
  // Under mutex_: writes a pending state.
  void save_if_pending();
  // Under mutex_: arms one delayed retry of a pending save.
  void schedule_retry();
  std::string today() const;
  std::string derive_install_channel();
  void apply_event_rules(const std::string& name, Json& params);

  AnalyticsSetup setup_;
  const Clock& clock_;
  Executor& executor_;
  const SystemInfo& system_;

  std::once_flag path_once_;
  std::filesystem::path state_path_;
  std::once_flag config_once_;
  std::optional<AnalyticsConfig> config_;
  std::once_flag session_once_;
  std::int64_t session_id_ = 0;
  std::once_flag warn_once_;

  std::mutex mutex_;
  std::optional<State> state_;
  bool unsaved_ = false;  // the file lacks the state in memory
  bool retry_armed_ = false;
  std::chrono::milliseconds retry_delay_;
  // Lets a retry that is due after this client is gone do nothing.
  struct RetryGate {
    explicit RetryGate(DesktopAnalytics* o) : owner(o) {}
    std::mutex mutex;
    DesktopAnalytics* owner;
  };
  std::shared_ptr<RetryGate> retry_gate_;
};

}  // namespace zavo
