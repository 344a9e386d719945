/*
 * Records usage events: an event that passes the checks updates the local state, is saved to disk
 * and is then posted by a task on the executor. track_event drives this path, and its order
 * matters, since the state must be loaded before the event's rules change it and changed before it
 * is saved. mutex_ guards the state and its save flags, while the path, the configuration and the
 * session id are each set once through a once_flag. A failed write stays pending until a delayed
 * task, a later call or the destructor writes it.
 */
#include "core/analytics/desktop_analytics.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/analytics/curl_http_client.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/log.hpp"
#include "core/base/random.hpp"

// Set by the build (CMake cache options of the same names); empty by default.
#ifndef ZAVO_GA4_MEASUREMENT_ID_DEFAULT
#define ZAVO_GA4_MEASUREMENT_ID_DEFAULT ""
#endif
#ifndef ZAVO_GA4_API_SECRET_DEFAULT
#define ZAVO_GA4_API_SECRET_DEFAULT ""
#endif

namespace zavo {
namespace {

// The integer a parameter holds: a JSON integer within the signed 64-bit range, else 0.
std::int64_t integer_param(const Json& params, std::string_view key) {
  const Json* value = json_member(params, key);
  if (!value) return 0;
  return json_i64(*value).value_or(0);
}

// Adds as unsigned, because signed overflow is undefined while unsigned arithmetic wraps: the
// largest value plus 1 becomes the smallest. The drink total relies on this and raises a negative
// result to 0.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

std::string_view build_measurement_id() { return ZAVO_GA4_MEASUREMENT_ID_DEFAULT; }
std::string_view build_api_secret() { return ZAVO_GA4_API_SECRET_DEFAULT; }

UploadSettings AnalyticsSetup::default_upload_settings() {
  return UploadSettings{&make_curl_http_client, kUploadTimeout, true};
}

DesktopAnalytics::DesktopAnalytics(AnalyticsSetup setup, const Clock& clock, Executor& executor,
                                   const SystemInfo& system)
    : setup_(std::move(setup)),
      clock_(clock),
      executor_(executor),
      system_(system),
      retry_delay_(kStateSaveRetryDelay),
      retry_gate_(std::make_shared<RetryGate>(this)) {}

DesktopAnalytics::~DesktopAnalytics() {
  {
    std::lock_guard gate(retry_gate_->mutex);  // waits for a retry that is running
    // From here on a retry that comes due finds no owner and returns before it touches this
    // object.
    retry_gate_->owner = nullptr;
  }
  try {
    std::lock_guard lock(mutex_);
    // If this last write fails too, save may arm one more retry, which then does nothing because
    // the owner is already cleared.
    save_if_pending();
  } catch (const std::exception& e) {
    log_err(std::string("[analytics] writing the local state failed: ") + e.what());
  }
}

const std::filesystem::path& DesktopAnalytics::state_path() {
  // This method is public and can be called without mutex_, so the once_flag, not the lock,
  // protects the setup.
  std::call_once(path_once_, [this] {
    std::filesystem::path dir = setup_.data_dir;
    if (dir.empty()) {
      std::error_code ec;
      dir = std::filesystem::temp_directory_path(ec);
      if (ec) dir = "/tmp";
    }
    std::error_code ignored;  // a folder that cannot be made shows up as a failed save
    std::filesystem::create_directories(dir, ignored);
    state_path_ = dir / kAnalyticsStateFile;
  });
  return state_path_;
}

const std::optional<AnalyticsConfig>& DesktopAnalytics::config() {
  std::call_once(config_once_, [this] {
    // The environment wins over the built-in value. Both parts are needed: with only one of them
    // the configuration stays empty, and track_event then returns before it changes any state. The
    // first call fixes the result for the life of the client.
    auto id = env_or_default(setup_.env, std::string(kMeasurementIdVariable), setup_.builtin_measurement_id);
    auto secret = env_or_default(setup_.env, std::string(kApiSecretVariable), setup_.builtin_api_secret);
    if (id && secret) config_ = AnalyticsConfig{std::move(*id), std::move(*secret)};
  });
  return config_;
}

std::int64_t DesktopAnalytics::session_id() {
  // Whole seconds at the first call, so 1700000000999 ms gives 1700000000; later calls return the
  // same number.
  std::call_once(session_once_, [this] { session_id_ = unix_millis(clock_.now()) / 1000; });
  return session_id_;
}

std::string DesktopAnalytics::today() const { return date_string(clock_.local_now()); }

void DesktopAnalytics::ensure_loaded() {
  if (state_) return;
  const auto& path = state_path();
  State state;
  bool write_off_state = false;
  struct stat st {};
  // lstat looks at the path itself, so a dangling symbolic link counts as present. Only ENOENT and
  // ENOTDIR mean that there is no file; another error, such as EACCES, goes on to the read instead
  // of passing for a first run with analytics on.
  if (::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
    std::string problem;
    if (auto content = read_data_file(path, path.parent_path(), kMaxStateFileBytes); !content) {
      problem = "cannot be read (" + content.error() + ")";
    } else if (!is_valid_utf8(*content)) {
      problem = "is not UTF-8";
    } else if (auto parsed = parse_state(*content); !parsed) {
      problem = "is not valid (" + parsed.error() + ")";
    } else {
      state = std::move(*parsed);
    }
    if (!problem.empty()) {
      // The user's choice cannot be known: analytics stays off for this run.
      state.enabled = false;
      // Moved aside before anything is written, so that its content is kept. If the move fails,
      // write_off_state stays false and the file is not overwritten here.
      auto kept = move_aside_corrupt(path, clock_.now());
      log_err("[analytics] " + path.string() + " " + problem + "; analytics stays off for this run; " +
              (kept ? "kept the file as " + kept->string() : "could not move it aside: " + kept.error()));
      // Written at once, so the next start finds analytics off too instead of a fresh "on".
      write_off_state = kept.has_value();
    }
  }
  // A new id is only in memory until the next save, so a run that ends without one leaves the next
  // run to make another.
  if (state.client_id.empty()) state.client_id = uuid_v4();
  state_ = std::move(state);
  // Has to follow the assignment to state_, which save serializes.
  if (write_off_state) save();
}

std::expected<void, std::string> DesktopAnalytics::save() {
  std::string bytes;
  try {
    // A failure here returns without arming a retry; only a failed write does that.
    bytes = serialize_state(*state_);
  } catch (const std::exception& e) {
    log_err(std::string("[analytics] writing the local state failed: ") + e.what());
    return std::unexpected(std::string("cannot save the analytics state: ") + e.what());
  }
  if (auto written = write_file_atomic(state_path(), bytes); !written) {
    log_err("[analytics] writing the local state failed: " + written.error());
    unsaved_ = true;
    schedule_retry();
    return std::unexpected(written.error());
  }
  unsaved_ = false;
  // A success puts the delay back to its start, so the next failure waits one second again.
  retry_delay_ = kStateSaveRetryDelay;
  return {};
}

void DesktopAnalytics::save_if_pending() {
  if (unsaved_ && state_) (void)save();
}

void DesktopAnalytics::schedule_retry() {
  // One timer at a time: a failure while one is armed leaves the work to it and does not lengthen
  // the delay.
  if (retry_armed_) return;
  retry_armed_ = true;
  const auto delay = retry_delay_;
  // Retries that keep failing wait 1, 2, 4, 8, 16, 32 and then 60 seconds, because twice 32000 ms
  // is above the longest delay.
  retry_delay_ = std::min(retry_delay_ * 2, kStateSaveRetryLongestDelay);
  executor_.post_after(delay, [gate = std::weak_ptr<RetryGate>(retry_gate_)] {
    const auto held = gate.lock();
    if (!held) return;
    // Held until the save is done, so the client cannot be destroyed midway. The order is gate
    // first, then mutex_; the destructor releases the gate before it takes mutex_, so the two
    // cannot block each other.
    std::lock_guard gate_lock(held->mutex);
    if (held->owner == nullptr) return;
    DesktopAnalytics& self = *held->owner;
    std::lock_guard lock(self.mutex_);
    // Cleared before the save; otherwise schedule_retry would return at once and another failure
    // would get no timer.
    self.retry_armed_ = false;
    self.save_if_pending();
  });
}

State DesktopAnalytics::snapshot() {
  std::lock_guard lock(mutex_);
  ensure_loaded();
  return *state_;
}

// Takes the first source that yields a usable name: the environment variable, the file beside the
// state file, the executable's path, then the fixed "release". Text such as "!!!" normalizes to
// nothing, so the search moves on to the next source.
std::string DesktopAnalytics::derive_install_channel() {
  if (auto value = setup_.env(std::string(kInstallChannelVariable)); value && is_valid_utf8(*value)) {
    if (auto channel = normalize_install_channel(*value)) return *channel;
  }
  const auto file = state_path().parent_path() / kInstallChannelFile;
  if (auto content = read_file(file); content && is_valid_utf8(*content)) {
    if (auto channel = normalize_install_channel(*content)) return *channel;
  }
  // Store-managed installs on Linux: a snap or a flatpak.
  if (auto exe = system_.executable_path()) {
    std::string text = exe->string();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (text.starts_with("/snap/") || text.starts_with("/app/")) return "store";
  }
  return "release";
}

// Needs mutex_ held and the state loaded, and leaves saving to the caller. Names without a branch
// change nothing, and only app_open adds values to params.
void DesktopAnalytics::apply_event_rules(const std::string& name, Json& params) {
  State& s = *state_;
  if (name == "app_open") {
    const std::string now = today();
    const bool first = !s.first_open_date.has_value();
    if (first) s.first_open_date = now;
    // Several openings on one day count once, because the first of them stores the date.
    if (s.last_active_date != now) {
      s.last_active_date = now;
      s.active_days += 1;
    }
    std::int64_t install_days = 1;
    auto from = parse_date_string(*s.first_open_date);
    auto to = parse_date_string(now);
    // The first day is day 1: a first open on the 1st and today being the 4th of the same month
    // give 3 + 1 = 4. A clock set back gives a negative difference, which is raised to 0, and a
    // stored date that cannot be parsed leaves the result at 1.
    if (from && to) install_days = std::max<std::int64_t>(days_between(*from, *to), 0) + 1;
    params["active_days"] = s.active_days;
    params["install_days"] = install_days;
    params["is_first_open"] = first;
  } else if (name == "guide_shown") {
    s.guide_status = "in_progress";
  } else if (name == "guide_dismiss") {
    const std::int64_t d = integer_param(params, "dismiss_count");
    auto found = s.counters.find("guide_dismiss_count");
    const std::int64_t stored = found == s.counters.end() ? 0 : found->second;
    // Keeps the larger number, so a lower report cannot reduce it: stored 2 and reported 1 stays
    // 2. A missing count reads as 0.
    s.counters["guide_dismiss_count"] = std::max(stored, d);
    if (d >= 3) s.guide_status = "dismissed";
  } else if (name == "guide_complete") {
    s.guide_status = "completed";
  } else if (name == "drink_recorded") {
    increment_counter(s, "drink_record_count");
    const std::int64_t amount = std::max<std::int64_t>(integer_param(params, "amount"), 0);
    std::int64_t& total = s.counters["drink_ml_total"];
    // The amount was raised to at least 0 above, so a negative one cannot lower the total. A sum
    // that wraps below zero restarts at 0.
    total = std::max<std::int64_t>(wrapping_add(total, amount), 0);
    // The type is tested first because get_ref throws on a value that is not a string.
    if (const Json* source = json_member(params, "source");
        source && source->is_string() && source->get_ref<const std::string&>() == "manual_today") {
      increment_counter(s, "manual_drink_count");
    }
    if (const Json* reached = json_member(params, "goal_reached");
        reached && reached->is_boolean() && reached->get<bool>()) {
      count_goal_reached_day(s, today());
    }
  } else if (name == "drink_goal_reached") {
    // track_drink_recorded can send this event right after a drink_recorded that already counted
    // the day; the goal_day check keeps the day from being counted twice.
    count_goal_reached_day(s, today());
  } else if (name == "notification_shown") {
    increment_counter(s, "notif_shown_count");
  } else if (name == "notification_opened") {
    increment_counter(s, "notif_opened_count");
  } else if (name == "notification_action_drink") {
    increment_counter(s, "notif_drink_count");
  } else if (name == "fullscreen_drink_click") {
    increment_counter(s, "fullscreen_drink_count");
  } else if (name == "fullscreen_reminder_shown") {
    increment_counter(s, "fullscreen_shown_count");
  }
}

void DesktopAnalytics::track_event(std::string_view raw_name, const Json& params) noexcept {
  try {
    std::string name = sanitize_name(raw_name, kNameLimit);
    if (name.empty()) return;
    // The name has to start with an ASCII letter, so a sanitized "2nd_cup" becomes "e2nd_cup".
    if (!(name[0] >= 'a' && name[0] <= 'z') && !(name[0] >= 'A' && name[0] <= 'Z')) name.insert(0, "e");

    const auto& cfg = config();
    if (!cfg) {
      std::call_once(warn_once_, [] {
        log_err("[analytics] ZAVO_GA4_MEASUREMENT_ID / ZAVO_GA4_API_SECRET not configured; desktop analytics skipped");
      });
      return;
    }

    std::lock_guard lock(mutex_);
    ensure_loaded();
    // Comes before the enabled check, so a switch to off whose write failed gets another try even
    // though the event itself is dropped.
    save_if_pending();
    State& s = *state_;
    if (!s.enabled) return;

    // A copy, since the rules may add keys to it; parameters that are not an object become an
    // empty one.
    Json working = params.is_object() ? params : Json::object();
    apply_event_rules(name, working);
    // Derived once and then kept in the saved state, so a later change of the variable or the file
    // has no effect on this record.
    if (!s.install_channel) s.install_channel = derive_install_channel();

    // Built after the rules have run, so the properties are taken from a state that already
    // includes this event.
    Json user_properties = build_user_properties(s);
    const std::string client_id = s.client_id;
    (void)save();

    const BaseParams base{setup_.app_version, setup_.os, session_id()};
    Json event_params = build_event_params(base, *s.install_channel, working);
    CollectRequest request = build_collect_request(setup_.collect_endpoint, *cfg, client_id, name,
                                                   std::move(event_params), std::move(user_properties));
    // The task owns its settings, URL and body, so it needs neither the lock nor this object and
    // may run after the client is gone.
    executor_.post([upload = setup_.upload, url = std::move(request.url), body = std::move(request.body)] {
      upload_event_task(upload, url, body);
    });
  } catch (const std::exception& e) {
    log_err(std::string("[analytics] recording the event failed: ") + e.what());
  }
}

void DesktopAnalytics::track_drink_recorded(std::string_view source, std::int64_t amount,
                                            std::int64_t today_total_after, std::int64_t goal, bool goal_reached,
                                            bool deferred) noexcept {
  try {
    Json params = Json::object();
    params["amount"] = amount;
    params["source"] = std::string(source);
    params["today_total_after"] = today_total_after;
    params["goal_reached"] = goal_reached;
    params["deferred"] = deferred;
    // track_event takes mutex_ itself, so this method must not hold it.
    track_event("drink_recorded", params);

    // Finds whether this drink crossed the goal. With a goal of 2000, a total of 2100 after a
    // drink of 300 means 1800 before, so the event is sent; a further 200 starts from 2100 and
    // sends none. The 128-bit type keeps the subtraction from overflowing on extreme values, and a
    // total before the drink below 0 counts as 0.
    const __int128 before = static_cast<__int128>(today_total_after) - amount;
    if (goal_reached && std::max<__int128>(before, 0) < goal) {
      Json reached = Json::object();
      reached["total_ml"] = today_total_after;
      reached["goal_ml"] = goal;
      reached["source"] = std::string(source);
      track_event("drink_goal_reached", reached);
    }
  } catch (const std::exception& e) {
    log_err(std::string("[analytics] recording the event failed: ") + e.what());
  }
}

std::expected<void, std::string> DesktopAnalytics::set_enabled(bool enabled) noexcept {
  try {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    state_->enabled = enabled;
    return save();
  } catch (const std::exception& e) {
    log_err(std::string("[analytics] writing the local state failed: ") + e.what());
    return std::unexpected(std::string("cannot save the analytics state: ") + e.what());
  }
}

bool DesktopAnalytics::is_enabled() noexcept {
  try {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    save_if_pending();
    return state_->enabled;
  } catch (const std::exception& e) {
    log_err(std::string("[analytics] reading the local state failed: ") + e.what());
    // An exception while loading reads as analytics off.
    return false;
  }
}

void DesktopAnalytics::record_exception(const std::string& message, const std::string& stack,
                                        const std::string& screen) noexcept {
  log_err("[analytics] page exception screen=" + screen + " message=" + message + " stack=" + stack);
  // The log line above is written whatever the switch says. is_enabled has released mutex_ by the
  // time track_event takes it, and track_event tests the switch again, so a change in between is
  // respected.
  if (!is_enabled()) return;
  try {
    Json params = Json::object();
    params["message"] = truncate_chars(message, kValueLimit);
    params["screen"] = truncate_chars(screen, kValueLimit);
    // The stack text stays in the log; the event only says whether there was one.
    params["has_stack"] = !stack.empty();
    track_event("js_error", params);
  } catch (const std::exception& e) {
    log_err(std::string("[analytics] recording the event failed: ") + e.what());
  }
}

}  // namespace zavo
