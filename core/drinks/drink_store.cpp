#include "core/drinks/drink_store.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app/settings.hpp"
#include "core/app/store_files.hpp"
#include "core/base/log.hpp"
#include "core/drinks/drink_recording.hpp"

namespace zavo {

PoisonableMutex DRINK_HISTORY_LOCK;

void let_waiting_history_writers_go_first() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (DRINK_HISTORY_LOCK.waiting() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string_view drink_type_word(DrinkType type) { return kDrinkTypeWords.at(static_cast<std::size_t>(type)); }

std::optional<DrinkType> drink_type_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kDrinkTypeWords.size(); ++i) {
    if (kDrinkTypeWords[i] == word) return static_cast<DrinkType>(i);
  }
  return std::nullopt;
}

Json to_json(const DrinkEntry& entry) {
  Json out = Json::object();
  out["amount"] = entry.amount;
  out["requestId"] = entry.request_id;
  out["timestamp"] = entry.timestamp;
  out["type"] = std::string(drink_type_word(entry.type));
  if (entry.tz_offset) out["tzOffset"] = *entry.tz_offset;
  return out;
}

Json to_json(const DayRecord& record) {
  Json out = Json::object();
  Json entries = Json::array();
  for (const auto& entry : record.entries) entries.push_back(to_json(entry));
  out["entries"] = std::move(entries);
  out["goal"] = record.goal;
  if (record.legacy_total) out["legacyTotal"] = *record.legacy_total;
  if (record.revoked_request_ids) out["revokedRequestIds"] = *record.revoked_request_ids;
  out["schemaVersion"] = record.schema_version;
  out["total"] = record.total;
  return out;
}

OrderedJson to_ordered_json(const DrinkRecordResult& r) {
  OrderedJson out = OrderedJson::object();
  out["date"] = r.date;
  out["total"] = r.total;
  out["goal"] = r.goal;
  out["added"] = r.added;
  out["goalReached"] = r.goal_reached;
  out["nextAt"] = r.next_at;
  return out;
}

std::string serialize_drink_record_result(const DrinkRecordResult& result) {
  return to_compact_json(to_ordered_json(result));
}

Json drink_recorded_payload(const DrinkRecordResult& r) {
  Json out = Json::object();
  out["added"] = r.added;
  out["date"] = r.date;
  out["goal"] = r.goal;
  out["goalReached"] = r.goal_reached;
  out["nextAt"] = r.next_at;
  out["total"] = r.total;
  return out;
}

OrderedJson to_ordered_json(const UndoResult& r) {
  OrderedJson out = OrderedJson::object();
  out["total"] = r.total;
  out["undone"] = r.undone;
  return out;
}

std::string serialize_undo_result(const UndoResult& result) { return to_compact_json(to_ordered_json(result)); }

std::expected<std::shared_ptr<Store>, std::string> open_drink_history(StoreRegistry& stores) {
  // The windows follow the history through "drink-history-changed" (drink_history_signal).
  StoreOptions options = StoreOptions::manual();
  options.windows_hear_changes = false;
  options.read_limit = kHistoryReadLimitBytes;
  options.read_past_limit = true;
  options.compact_file = true;
  return stores.open(kDrinkHistoryStoreFile, options);
}

namespace {

constexpr std::string_view kKeptCopiesKey = "keptCopies";
// One reader-writer of the notice's list at a time (the start, the pages' dismissals).
std::mutex g_notice_mutex;

std::expected<std::shared_ptr<Store>, std::string> open_notice(StoreRegistry& stores) {
  return stores.open(kDrinkHistoryNoticeStoreFile, StoreOptions::manual());
}

std::vector<std::string> kept_copies(const Store& notice) {
  std::vector<std::string> paths;
  const auto list = notice.get(std::string(kKeptCopiesKey));
  if (!list || !list->is_array()) return paths;
  for (const Json& path : *list) {
    if (path.is_string()) paths.push_back(path.get<std::string>());
  }
  return paths;
}

void write_kept_copies(Store& notice, const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& path : paths) list.push_back(path);
  if (auto set = notice.set(std::string(kKeptCopiesKey), std::move(list)); !set) {
    log_err("drink history: remembering its kept copies failed: " + set.error());
    return;
  }
  // Held in memory for this run when the file cannot take it.
  if (auto saved = notice.save(); !saved)
    log_err("drink history: remembering its kept copies failed: " + saved.error());
}

// Remembers the copy the history was just moved to until its notice is dismissed.
void remember_kept_copy(StoreRegistry& stores, const std::string& path) {
  std::lock_guard lock(g_notice_mutex);
  auto notice = open_notice(stores);
  if (!notice) {
    log_err("drink history: remembering its kept copy failed: " + notice.error());
    return;
  }
  auto paths = kept_copies(**notice);
  if (std::find(paths.begin(), paths.end(), path) != paths.end()) return;
  paths.push_back(path);
  write_kept_copies(**notice, paths);
}

// The kept copies of the history in the data folder, oldest first (their names carry the time
// they were kept).
std::vector<std::string> kept_history_copies(const StoreRegistry& stores) {
  const std::string prefix = std::string(kDrinkHistoryStoreFile) + ".corrupt-";
  std::vector<std::string> paths;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(stores.data_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) paths.push_back(it->path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// At the start: a list that was damaged (and kept aside by the notice's store) is made again
// from the kept copies in the data folder, so that it goes on telling them.
void mend_kept_copies_list(StoreRegistry& stores) {
  std::lock_guard lock(g_notice_mutex);
  auto notice = open_notice(stores);
  if (!notice || !(*notice)->kept_copy()) return;
  log_err(
      "drink history: the list of its kept copies could not be read; the kept copies in the data folder are "
      "told again");
  auto paths = kept_copies(**notice);
  for (auto& path : kept_history_copies(stores)) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  if (!paths.empty()) write_kept_copies(**notice, paths);
}

std::optional<std::string> newest_present(const std::vector<std::string>& paths) {
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    std::error_code ec;
    // A copy the user moved or deleted has been seen to.
    if (std::filesystem::exists(std::filesystem::path(*it), ec)) return *it;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> untold_drink_history_copy(StoreRegistry& stores) {
  std::lock_guard lock(g_notice_mutex);
  auto notice = open_notice(stores);
  if (notice) return newest_present(kept_copies(**notice));
  // Without the list, the kept copies in the data folder.
  return newest_present(kept_history_copies(stores));
}

std::expected<OrderedJson, std::string> drink_history_kept_copy(StoreRegistry& stores,
                                                                const std::optional<std::string>& dismiss) {
  if (dismiss) {
    std::lock_guard lock(g_notice_mutex);
    auto notice = open_notice(stores);
    if (!notice) return std::unexpected(notice.error());
    auto paths = kept_copies(**notice);
    if (std::erase(paths, *dismiss) > 0) write_kept_copies(**notice, paths);
  }
  const auto kept = untold_drink_history_copy(stores);
  return kept ? OrderedJson(*kept) : OrderedJson();
}

namespace {

void prepare_history_text(Executor& executor, const std::weak_ptr<Store>& history, std::optional<std::string> after) {
  executor.post([&executor, history, after = std::move(after)] {
    auto store = history.lock();
    if (!store) return;
    if (auto next = store->prepare_save_text(after, 4)) prepare_history_text(executor, history, std::move(next));
  });
}

}  // namespace

std::expected<void, std::string> init_drink_history_store(StoreRegistry& stores) {
  auto store = open_drink_history(stores);
  if (!store) return std::unexpected(store.error());
  if ((*store)->options().auto_save) {
    // Someone opened it first with deferred saving: a change taken back after a failed save
    // could still be written later.
    return std::unexpected(std::string(kDrinkHistoryStoreFile) +
                           " was opened with automatic saving before setup opened it");
  }
  mend_kept_copies_list(stores);
  if (auto kept = (*store)->kept_copy()) remember_kept_copy(stores, kept->string());
  // The file text of the history is made ahead, a few days per task, and so is the index of its
  // request ids, so that the first drink of a long history waits for neither.
  prepare_history_text(stores.executor(), *store, std::nullopt);
  stores.executor().post([history = std::weak_ptr<Store>(*store)] {
    if (auto held = history.lock()) prepare_repeat_index(held);
  });
  return {};
}

std::uint64_t daily_goal_from_alert(const Json* alert) {
  if (!alert) return kDefaultDailyGoal;
  const Json* gold = json_member(*alert, "gold");
  if (!gold) return kDefaultDailyGoal;
  std::optional<std::uint64_t> value = gold->is_string() ? decimal_text_value(*gold) : json_u64(*gold);
  if (!value || *value == 0) return kDefaultDailyGoal;
  return *value;
}

std::uint64_t read_daily_goal(StoreRegistry& stores) {
  auto config = stores.open(kConfigStoreFile);
  if (!config) return kDefaultDailyGoal;
  const auto alert = (*config)->get("alert");
  return daily_goal_from_alert(alert ? &*alert : nullptr);
}

std::pair<std::uint64_t, std::uint64_t> read_today_total(StoreRegistry& stores, const Clock& clock) {
  const std::uint64_t goal = read_daily_goal(stores);
  auto history = open_drink_history(stores);
  if (!history) return {0, goal};
  const auto today = (*history)->get(day_key(clock.local_now()));
  return {day_total(today ? &*today : nullptr), goal};
}

std::uint64_t history_member_bytes(const std::string& key, const Json& value) {
  std::string text;
  append_compact_text(text, key);
  text.push_back(':');
  append_compact_json(text, value);
  return text.size();
}

std::uint64_t history_text_bytes(const Json::object_t& days) {
  std::uint64_t bytes = 2;  // the braces
  std::string member;
  for (const auto& [key, value] : days) {
    // One buffer for every day: only one day's text is held at a time.
    member.clear();
    append_compact_text(member, key);
    member.push_back(':');
    append_compact_json(member, value);
    bytes += member.size() + (bytes > 2 ? 1 : 0);
  }
  return bytes;
}

bool is_storable_entry_amount(std::uint64_t amount) { return amount > 0 && amount <= kMaxStoredEntryAmount; }

std::string last_storable_day_key(const LocalDateTime& today) {
  using namespace std::chrono;
  const sys_days date{year{today.year} / month{static_cast<unsigned>(today.month)} /
                      day{static_cast<unsigned>(today.day)}};
  const year_month_day next{date + days{1}};
  return day_key(LocalDate{static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
                           static_cast<int>(static_cast<unsigned>(next.day()))});
}

bool is_storable_day_key(std::string_view key, std::string_view last_key) {
  // Eight digits compare as dates do.
  return parse_day_key(key).has_value() && key >= kFirstStoredDayKey && key <= last_key;
}

}  // namespace zavo
