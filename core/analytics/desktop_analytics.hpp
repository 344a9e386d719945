#pragma once
// The analytics client: the one in-memory State with its lock and lazy load, the measurement
// configuration, event recording and the start of each upload.
#include <cstdint>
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
  DesktopAnalytics(const DesktopAnalytics&) = delete;
  DesktopAnalytics& operator=(const DesktopAnalytics&) = delete;

  // Records one event: never fails towards the caller. Returns once the state is saved and the
  // upload started.
  void track_event(std::string_view name, const Json& params) noexcept;
  // `drink_recorded`, then `drink_goal_reached` when this drink crossed the goal.
  void track_drink_recorded(std::string_view source, std::int64_t amount, std::int64_t today_total_after,
                            std::int64_t goal, bool goal_reached, bool deferred) noexcept;

  // The bodies of the analytics commands.
  void set_enabled(bool enabled) noexcept;
  bool is_enabled() noexcept;
  void record_exception(const std::string& message, const std::string& stack, const std::string& screen) noexcept;

  const std::filesystem::path& state_path();
  const std::optional<AnalyticsConfig>& config();
  std::int64_t session_id();
  // A copy of the state as it stands (loading it when needed).
  State snapshot();

 private:
  void ensure_loaded();  // under mutex_
  void save();           // under mutex_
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
};

}  // namespace zavo
