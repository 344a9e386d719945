#include "core/drinks/drink_recording.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/app/localization.hpp"
#include "core/base/log.hpp"
#include "core/store/set_and_save.hpp"

namespace zavo {
namespace {

std::string error_text(std::string_view key) { return std::string(tr(key)); }

std::string error_text(std::string_view key, std::string_view cause) {
  return format_message(tr(key), {{"error", cause}});
}

bool is_day_key_shape(std::string_view key) {
  if (key.size() != 8) return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_integer_one(const Json* value) {
  if (!value) return false;
  const auto v = json_u64(*value);
  return v && *v == 1;
}

// What the repeat scan found for a request id.
struct RepeatScan {
  enum class Kind { None, Undone, Stored, BadRecord } kind = Kind::None;
  std::string date;
  std::uint64_t total = 0;
};

bool entries_hold(const Json& entries, std::string_view request_id) {
  for (const auto& entry : entries) {
    const Json* id = json_member(entry, "requestId");
    if (id && id->is_string() && id->get_ref<const std::string&>() == request_id) return true;
  }
  return false;
}

// The rule for one day: an undone id first, then a stored one.
RepeatScan check_day(const std::string& key, const Json& value, std::string_view request_id) {
  RepeatScan found;
  if (!value.is_object()) return found;
  if (const Json* revoked = json_member(value, "revokedRequestIds"); revoked && revoked->is_array()) {
    if (revoked_contains(*revoked, request_id)) {
      found.kind = RepeatScan::Kind::Undone;
      return found;
    }
  }
  const Json* entries = json_member(value, "entries");
  if (!entries || !entries->is_array() || !entries_hold(*entries, request_id)) return found;
  const Json* total = json_member(value, "total");
  const auto total_value = total ? json_u64(*total) : std::nullopt;
  if (!total_value) {
    found.kind = RepeatScan::Kind::BadRecord;
    return found;
  }
  found.kind = RepeatScan::Kind::Stored;
  found.date = key;
  found.total = *total_value;
  return found;
}

// Every day in the store's order; the first day that holds the id decides.
RepeatScan scan_for_repeat(const Store& store, std::string_view request_id) {
  return store.visit([&](const Json& days) {
    for (auto it = days.begin(); it != days.end(); ++it) {
      if (auto found = check_day(it.key(), it.value(), request_id); found.kind != RepeatScan::Kind::None) {
        return found;
      }
    }
    return RepeatScan{};
  });
}

// Hash of every request id in the history (stored or undone) to the first day, in the store's
// key order, that holds an id with that hash. Walking 30,000 entries of the JSON tree on every
// drink would cost as much as the save itself; this answers "not there" at once and names the
// one day to check otherwise. It follows the store's changes (its own writes, and the days other
// writers changed, caught up before use), and is guarded by DRINK_HISTORY_LOCK.
struct RepeatIndex {
  std::weak_ptr<const Store> store;
  std::uint64_t generation = 0;
  bool valid = false;
  std::unordered_map<std::uint64_t, std::string> first_day;
};

RepeatIndex& repeat_index() {
  static RepeatIndex index;
  return index;
}

std::uint64_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

void note_id(RepeatIndex& index, std::string_view id, const std::string& key) {
  auto [it, inserted] = index.first_day.try_emplace(id_hash(id), key);
  if (!inserted && key < it->second) it->second = key;
}

void note_day(RepeatIndex& index, const std::string& key, const Json& value) {
  if (!value.is_object()) return;
  if (const Json* revoked = json_member(value, "revokedRequestIds"); revoked && revoked->is_array()) {
    for (const auto& id : *revoked) {
      if (id.is_string()) note_id(index, id.get_ref<const std::string&>(), key);
    }
  }
  if (const Json* entries = json_member(value, "entries"); entries && entries->is_array()) {
    for (const auto& entry : *entries) {
      const Json* id = json_member(entry, "requestId");
      if (id && id->is_string()) note_id(index, id->get_ref<const std::string&>(), key);
    }
  }
}

bool index_is_current(const RepeatIndex& index, const std::shared_ptr<Store>& store) {
  return index.valid && index.store.lock() == store && index.generation == store->generation();
}

void rebuild_index(RepeatIndex& index, const std::shared_ptr<Store>& store) {
  index.valid = false;
  index.first_day.clear();
  const std::uint64_t before = store->generation();
  store->visit([&](const Json& days) {
    for (auto it = days.begin(); it != days.end(); ++it) note_day(index, it.key(), it.value());
  });
  // A change between the two reads leaves the index unused until the next rebuild.
  if (store->generation() != before) {
    index.first_day.clear();
    return;
  }
  index.store = store;
  index.generation = before;
  index.valid = true;
}

// Brings an index of this store up to its change count from the days changed since (a merge of
// a few days, an import): their ids are noted, so the index costs the days that changed, not the
// history. An id a changed day no longer holds may stay named: find_repeat checks the day it
// names and scans when that day does not hold the id. Answers false when the store cannot tell
// what changed (its object was replaced); the index is then built afresh.
bool catch_up_index(RepeatIndex& index, const std::shared_ptr<Store>& store) {
  if (!index.valid || index.store.lock() != store) return false;
  return store->visit_changes_since(index.generation, [&](const Json& days, std::uint64_t generation,
                                                          const std::optional<std::vector<std::string>>& changed) {
    if (!changed) return false;
    for (const auto& key : *changed) {
      if (const auto day = days.find(key); day != days.end()) note_day(index, key, *day);
    }
    index.generation = generation;
    return true;
  });
}

RepeatScan find_repeat(const std::shared_ptr<Store>& store, std::string_view request_id) {
  RepeatIndex& index = repeat_index();
  if (!index_is_current(index, store) && !catch_up_index(index, store)) rebuild_index(index, store);
  if (!index.valid) return scan_for_repeat(*store, request_id);
  const auto it = index.first_day.find(id_hash(request_id));
  if (it == index.first_day.end()) return RepeatScan{};
  if (const auto value = store->get(it->second)) {
    if (auto found = check_day(it->second, *value, request_id); found.kind != RepeatScan::Kind::None) return found;
  }
  // Another id shares the hash.
  return scan_for_repeat(*store, request_id);
}

}  // namespace

void prepare_repeat_index(const std::shared_ptr<Store>& store) {
  RepeatIndex built;
  rebuild_index(built, store);
  if (!built.valid) return;
  auto guard = DRINK_HISTORY_LOCK.lock();
  if (!guard) return;
  RepeatIndex& index = repeat_index();
  if (index_is_current(index, store) || !catch_up_index(built, store)) return;
  index = std::move(built);
}

namespace {

// After this operation's own set: the index follows when that set was the only change since it
// was current, and is dropped otherwise.
void index_after_write(const std::shared_ptr<Store>& store, std::uint64_t before, std::uint64_t after,
                       std::string_view request_id, const std::string& key) {
  RepeatIndex& index = repeat_index();
  if (!index.valid || index.store.lock() != store || index.generation != before || after != before + 1) {
    index.valid = false;
    return;
  }
  note_id(index, request_id, key);
  index.generation = after;
}

// Sets the day and saves (the store puts the value read before back when the save fails or
// throws). On success keeps the repeat index current.
std::expected<void, std::string> set_and_save(const std::shared_ptr<Store>& store, const std::string& key, Json value,
                                              const std::optional<Json>& previous, std::string_view request_id) {
  const std::uint64_t before = store->generation();
  auto after = set_and_save_key(*store, key, std::move(value), previous);
  if (!after) return std::unexpected(after.error());
  index_after_write(store, before, *after, request_id, key);
  return {};
}

// A day that holds a drink over the bound of one stored drink, or a total beyond its drinks over
// a whole day's bound, came from elsewhere before those bounds were kept (no drink of this device
// reaches them). Such a day must not refuse today's drinks: the drinks over the bound leave it and
// the amount beyond its drinks is cut to the bound, each logged. Answers the day's new total.
std::uint64_t drop_unstorable_amounts(Json& record, const std::string& key, std::uint64_t total) {
  auto& entries = record["entries"].get_ref<Json::array_t&>();
  std::uint64_t drinks = 0;
  std::erase_if(entries, [&](const Json& entry) {
    const Json* amount_in = json_member(entry, "amount");
    const auto amount = amount_in ? json_u64(*amount_in) : std::nullopt;
    if (!amount) return false;
    if (*amount <= kMaxStoredEntryAmount) {
      drinks += *amount;
      return false;
    }
    log_err("record_drink: day " + key + " held a drink of " + std::to_string(*amount) + " ml; it was taken out");
    total = total >= *amount ? total - *amount : 0;
    return true;
  });
  if (total > drinks && total - drinks > kMaxStoredLegacyAmount) {
    log_err("record_drink: day " + key + " held " + std::to_string(total - drinks) + " ml beyond its drinks; cut to " +
            std::to_string(kMaxStoredLegacyAmount));
    total = drinks + kMaxStoredLegacyAmount;
  }
  record["total"] = total;
  return total;
}

std::expected<DrinkRecordResult, std::string> record_locked(const std::shared_ptr<Store>& store, std::uint64_t goal,
                                                            std::uint64_t amount, std::string_view request_id,
                                                            std::string_view drink_type, const LocalDateTime& at) {
  auto guard = DRINK_HISTORY_LOCK.lock();
  if (!guard) return std::unexpected(error_text("err.write_unavailable"));
  // From the first read to the save, the store's object cannot be swapped by a reload.
  const auto updating = store->lock_updates();

  if (!is_recordable_amount(amount)) return std::unexpected(error_text("err.unsupported_amount"));
  if (!drink_type_from_word(drink_type)) return std::unexpected(error_text("err.unsupported_drink_type"));
  if (!is_valid_request_id(request_id, kMaxStoredRequestIdBytes)) {
    return std::unexpected(error_text("err.invalid_request_id"));
  }

  switch (const auto repeat = find_repeat(store, request_id); repeat.kind) {
    case RepeatScan::Kind::Undone:
      return std::unexpected(error_text("err.already_undone"));
    case RepeatScan::Kind::BadRecord:
      return std::unexpected(error_text("err.invalid_record_format"));
    case RepeatScan::Kind::Stored:
      return DrinkRecordResult{repeat.date, repeat.total, goal, false, false, 0};
    case RepeatScan::Kind::None:
      break;
  }

  const std::string key = day_key(at);
  const std::optional<Json> previous = store->get(key);
  Json record;
  if (!previous) {
    record = Json{{"schemaVersion", kDayRecordSchemaVersion}, {"total", 0}, {"entries", Json::array()}};
  } else if (const auto legacy = json_u64(*previous)) {
    record = Json{{"schemaVersion", kDayRecordSchemaVersion}, {"total", *legacy}, {"entries", Json::array()}};
  } else if (previous->is_object() && is_integer_one(json_member(*previous, "schemaVersion")) &&
             json_member(*previous, "total") && json_u64(*json_member(*previous, "total")) &&
             json_member(*previous, "entries") && json_member(*previous, "entries")->is_array()) {
    record = *previous;
  } else {
    return std::unexpected(error_text("err.unsupported_record_format"));
  }

  std::uint64_t old_total = *json_u64(record["total"]);
  std::uint64_t new_total;
  if (__builtin_add_overflow(old_total, amount, &new_total) || new_total >= kMaxDayTotalExclusive) {
    old_total = drop_unstorable_amounts(record, key, old_total);
    if (__builtin_add_overflow(old_total, amount, &new_total) || new_total >= kMaxDayTotalExclusive) {
      return std::unexpected(error_text("err.total_out_of_range"));
    }
  }

  record["total"] = new_total;
  record["goal"] = goal;
  Json entry = Json::object();
  entry["amount"] = amount;
  entry["requestId"] = std::string(request_id);
  entry["timestamp"] = format_rfc3339(at);
  entry["type"] = std::string(drink_type);
  record["entries"].push_back(std::move(entry));

  if (auto saved = set_and_save(store, key, std::move(record), previous, request_id); !saved) {
    return std::unexpected(error_text("err.save_failed", saved.error()));
  }
  return DrinkRecordResult{key, new_total, goal, true, new_total >= goal && old_total < goal, 0};
}

std::expected<UndoResult, std::string> undo_locked(const std::shared_ptr<Store>& store, std::string_view date,
                                                   std::string_view request_id) {
  auto guard = DRINK_HISTORY_LOCK.lock();
  if (!guard) return std::unexpected(error_text("err.write_unavailable"));
  // From the first read to the save, the store's object cannot be swapped by a reload.
  const auto updating = store->lock_updates();

  if (!is_day_key_shape(date) || !is_valid_request_id(request_id, kMaxStoredRequestIdBytes)) {
    return std::unexpected(error_text("err.invalid_request_id"));
  }
  const std::string key(date);
  const std::optional<Json> previous = store->get(key);
  if (!previous) return std::unexpected(error_text("err.record_not_found"));
  const Json* entries_in = json_member(*previous, "entries");
  if (!previous->is_object() || !is_integer_one(json_member(*previous, "schemaVersion")) || !entries_in ||
      !entries_in->is_array()) {
    return std::unexpected(error_text("err.legacy_total_undo"));
  }
  const Json* total_in = json_member(*previous, "total");
  const auto stored_total = total_in ? json_u64(*total_in) : std::nullopt;
  if (!stored_total) return std::unexpected(error_text("err.invalid_total"));

  Json record = *previous;
  if (!record.contains("revokedRequestIds")) {
    record["revokedRequestIds"] = Json::array();
  } else if (!record["revokedRequestIds"].is_array()) {
    return std::unexpected(error_text("err.invalid_undo_format"));
  }
  Json& revoked = record["revokedRequestIds"];
  if (revoked_contains(revoked, request_id)) return UndoResult{*stored_total, false};
  revoked.push_back(std::string(request_id));

  Json& entries = record["entries"];
  const auto positions = find_entry_indices(entries, request_id);
  if (positions.size() != 1) return std::unexpected(error_text("err.record_not_unique"));
  const Json* amount_in = json_member(entries[positions.front()], "amount");
  const auto amount = amount_in ? json_u64(*amount_in) : std::nullopt;
  if (!amount || *amount == 0) return std::unexpected(error_text("err.invalid_amount"));
  if (*stored_total < *amount) return std::unexpected(error_text("err.total_mismatch"));

  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(positions.front()));
  const std::uint64_t new_total = *stored_total - *amount;
  record["total"] = new_total;

  if (auto saved = set_and_save(store, key, std::move(record), previous, request_id); !saved) {
    return std::unexpected(error_text("err.undo_save_failed", saved.error()));
  }
  return UndoResult{new_total, true};
}

void log_unexpected(std::string_view operation, std::string_view what) {
  log_err(std::string(operation) + ": unexpected failure, drink history locked for this run: " + std::string(what));
}

}  // namespace

bool is_recordable_amount(std::uint64_t amount) {
  return amount >= kRecordAmountMin && amount <= kRecordAmountMax && amount % kRecordAmountStep == 0;
}

bool is_valid_request_id(std::string_view id, std::size_t max_bytes) {
  if (id.empty() || id.size() > max_bytes) return false;
  for (char c : id) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::vector<std::size_t> find_entry_indices(const Json& entries, std::string_view id) {
  std::vector<std::size_t> out;
  if (!entries.is_array()) return out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json* stored = json_member(entries[i], "requestId");
    if (stored && stored->is_string() && stored->get_ref<const std::string&>() == id) out.push_back(i);
  }
  return out;
}

bool revoked_contains(const Json& revoked, std::string_view id) {
  if (!revoked.is_array()) return false;
  for (const auto& element : revoked) {
    if (element.is_string() && element.get_ref<const std::string&>() == id) return true;
  }
  return false;
}

std::expected<DrinkRecordResult, std::string> record_drink_entry(StoreRegistry& stores, std::uint64_t amount,
                                                                 std::string_view request_id,
                                                                 std::string_view drink_type, const LocalDateTime& at) {
  const std::uint64_t goal = read_daily_goal(stores);
  auto store = open_drink_history(stores);
  if (!store) return std::unexpected(store.error());
  // The guard inside record_locked poisons the lock when a failure unwinds through it; the
  // caller still gets an answer.
  try {
    return record_locked(*store, goal, amount, request_id, drink_type, at);
  } catch (const std::exception& e) {
    log_unexpected("record_drink", e.what());
  } catch (...) {
    log_unexpected("record_drink", "unknown exception");
  }
  return std::unexpected(error_text("err.write_unavailable"));
}

std::expected<DrinkRecordResult, std::string> record_notification_drink(StoreRegistry& stores, const Clock& clock,
                                                                        std::uint64_t amount,
                                                                        std::string_view request_id) {
  return record_drink_entry(stores, amount, request_id, drink_type_word(DrinkType::Water), clock.local_now());
}

std::expected<UndoResult, std::string> undo_drink_entry(StoreRegistry& stores, std::string_view date,
                                                        std::string_view request_id) {
  auto store = open_drink_history(stores);
  if (!store) return std::unexpected(store.error());
  try {
    return undo_locked(*store, date, request_id);
  } catch (const std::exception& e) {
    log_unexpected("undo_drink", e.what());
  } catch (...) {
    log_unexpected("undo_drink", "unknown exception");
  }
  return std::unexpected(error_text("err.write_unavailable"));
}

std::expected<OrderedJson, std::string> record_drink(StoreRegistry& stores, const Clock& clock, std::uint64_t amount,
                                                     std::string_view request_id,
                                                     std::optional<std::string_view> drink_type) {
  if (!is_valid_request_id(request_id, kMaxCallerRequestIdBytes)) {
    return std::unexpected(error_text("err.invalid_request_id"));
  }
  const std::string_view type = drink_type && !drink_type->empty() ? *drink_type : drink_type_word(DrinkType::Water);
  const std::string stored_id = std::string(kManualRequestPrefix) + std::string(request_id);
  auto result = record_drink_entry(stores, amount, stored_id, type, clock.local_now());
  if (!result) return std::unexpected(std::move(result.error()));
  return to_ordered_json(*result);
}

std::expected<OrderedJson, std::string> undo_drink(StoreRegistry& stores, std::string_view date,
                                                   std::string_view request_id) {
  auto result = undo_drink_entry(stores, date, request_id);
  if (!result) return std::unexpected(std::move(result.error()));
  return to_ordered_json(*result);
}

}  // namespace zavo
