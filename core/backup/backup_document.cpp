#include "core/backup/backup_document.hpp"

#include <functional>
#include <set>

#include "core/app/localization.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {
namespace {

constexpr std::size_t kMaxRequestIdBytes = 160;

std::unexpected<std::string> fail(std::string_view key) { return std::unexpected(std::string(tr(key))); }

std::unexpected<std::string> fail_for_day(std::string_view key, std::string_view day) {
  return std::unexpected(format_message(tr(key), {{"key", day}}));
}

bool is_day_key(std::string_view key) { return key.size() == 8 && parse_day_key(key).has_value(); }

// The rules of one day object (steps after the schema test).
std::expected<void, std::string> validate_day_object(const std::string& key, const Json& day, RequestIdSet& ids) {
  const Json* total = json_member(day, "total");
  if (total == nullptr || !is_unsigned_below(*total, kHistoryNumberBound)) return fail("err.backup_invalid_total");
  const Json* goal = json_member(day, "goal");
  if (goal == nullptr || !is_unsigned_below(*goal, kHistoryNumberBound) || json_u64(*goal) == 0u) {
    return fail("err.backup_invalid_goal");
  }
  const Json* entries = json_member(day, "entries");
  if (entries == nullptr || !entries->is_array()) return fail("err.backup_missing_entries");

  std::uint64_t sum = 0;
  for (const Json& entry : *entries) {
    const Json* amount = json_member(entry, "amount");
    if (amount == nullptr || !is_unsigned_below(*amount, kHistoryNumberBound) || json_u64(*amount) == 0u) {
      return fail("err.backup_invalid_amount");
    }
    const std::uint64_t value = *json_u64(*amount);
    if (sum + value < sum) return fail("err.backup_amount_out_of_range");
    sum += value;
    const Json* timestamp = json_member(entry, "timestamp");
    if (timestamp == nullptr || !timestamp->is_string()) return fail("err.backup_missing_timestamp");
    if (!is_rfc3339_date_time(timestamp->get_ref<const std::string&>())) return fail("err.backup_invalid_timestamp");
    if (const Json* id = json_member(entry, "requestId"); id != nullptr) {
      if (auto checked = check_request_id(*id, ids); !checked) return checked;
    }
  }
  if (*json_u64(*total) < sum) return fail_for_day("err.backup_entries_exceed_total", key);

  if (const Json* revoked = json_member(day, "revokedRequestIds"); revoked != nullptr) {
    if (!revoked->is_array()) return fail("err.backup_invalid_revoked");
    for (const Json& id : *revoked) {
      if (auto checked = check_request_id(id, ids); !checked) return checked;
    }
  }
  return {};
}

// One day of a history: its key, then a legacy total or a day object.
std::expected<void, std::string> validate_day(const std::string& key, const Json& value, RequestIdSet& ids) {
  if (!is_day_key(key)) return fail_for_day("err.invalid_date", key);
  if (is_unsigned_below(value, kHistoryNumberBound)) return {};  // a legacy total
  const Json* schema = json_member(value, "schemaVersion");
  if (schema == nullptr || json_u64(*schema) != 1u) return fail_for_day("err.unsupported_entry_format", key);
  return validate_day_object(key, value, ids);
}

}  // namespace

OrderedJson to_ordered_json(const std::vector<RefusedDay>& days) {
  OrderedJson out = OrderedJson::array();
  for (const RefusedDay& day : days) {
    OrderedJson item = OrderedJson::object();
    item["dateKey"] = day.key;
    item["reason"] = day.reason;
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<RefusedDay> screen_incoming_days(DayMap& days, std::string_view last_key) {
  std::vector<RefusedDay> refused;
  std::set<std::string, std::less<>> left_out;
  for (auto it = days.begin(); it != days.end();) {
    const std::string& key = it->first;
    Json& value = it->second;
    std::optional<std::string> reason;
    bool leave_out = false;
    if (!is_storable_day_key(key, last_key)) {
      reason = fail_for_day("err.invalid_date", key).error();
      leave_out = true;
    } else if (const auto legacy = json_u64(value)) {
      if (*legacy > kMaxStoredLegacyAmount) {
        reason = tr("err.backup_invalid_total");
        leave_out = true;
      }
    } else if (auto* object = value.is_object() ? &value.get_ref<Json::object_t&>() : nullptr;
               object != nullptr && object->contains("entries") && object->at("entries").is_array()) {
      Json& entries = object->at("entries");
      const auto total = object->find("total");
      std::optional<std::uint64_t> total_value = total != object->end() ? json_u64(total->second) : std::nullopt;
      std::uint64_t drinks = 0;
      auto& list = entries.get_ref<Json::array_t&>();
      std::erase_if(list, [&](const Json& entry) {
        const Json* amount = json_member(entry, "amount");
        const auto taken = amount != nullptr ? json_u64(*amount) : std::nullopt;
        if (!taken) return false;  // validate_drink_history names it
        if (*taken <= kMaxStoredEntryAmount) {
          drinks += *taken;
          return false;
        }
        if (!reason) reason = tr("err.backup_invalid_amount");
        if (total_value) total_value = *total_value >= *taken ? *total_value - *taken : 0;
        return true;
      });
      if (total_value) {
        total->second = *total_value;
        if (*total_value > drinks && *total_value - drinks > kMaxStoredLegacyAmount) {
          reason = tr("err.backup_invalid_total");
          leave_out = true;
        }
      }
    }
    if (reason) refused.push_back({key, std::move(*reason)});
    if (leave_out) left_out.insert(key);
    ++it;
  }
  // Taken out in one pass: one at a time would move the days after each.
  if (!left_out.empty()) days.erase_if([&](const auto& day) { return left_out.contains(day.first); });
  return refused;
}

bool is_unsigned_below(const Json& value, std::uint64_t bound) {
  const auto number = json_u64(value);
  return number.has_value() && *number < bound;
}

std::expected<void, std::string> check_request_id(const Json& value, RequestIdSet& ids) {
  if (!value.is_string()) return fail("err.backup_invalid_id");
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxRequestIdBytes) return fail("err.backup_invalid_id");
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail("err.backup_invalid_id");
  }
  if (!ids.insert(text).second) return fail("err.backup_duplicate_id");
  return {};
}

std::expected<void, std::string> validate_drink_history(const DayMap& days) {
  RequestIdSet ids;
  for (const auto& [key, value] : days) {
    if (auto day = validate_day(key, value, ids); !day) return day;
  }
  return {};
}

std::expected<void, std::string> validate_drink_day(const std::string& key, const Json& value) {
  RequestIdSet ids;
  return validate_day(key, value, ids);
}

bool is_rfc3339_date_time(std::string_view text) {
  if (text.size() > 10 && text[10] == ' ') {
    std::string copy(text);
    copy[10] = 'T';
    return parse_rfc3339(copy).has_value();
  }
  return parse_rfc3339(text).has_value();
}

std::string backup_exported_at(const LocalDateTime& now) { return format_rfc3339(now); }

std::string write_backup_document(std::string_view exported_at, const DayMap& days) {
  // nlohmann's pretty form is the layout wanted: ": ", two-space steps, {} and [] when empty,
  // keys of the (std::map) objects in byte order, non-ASCII written as is.
  const std::string history = to_pretty_json(Json(days));
  std::string out;
  out.reserve(history.size() + history.size() / 8 + 128);
  out += "{\n  \"format\": ";
  out += to_compact_json(Json(kBackupFormat));
  out += ",\n  \"version\": ";
  out += std::to_string(kBackupVersion);
  out += ",\n  \"exportedAt\": ";
  out += to_compact_json(Json(exported_at));
  out += ",\n  \"drinkHistory\": ";
  // One level deeper than the pretty text of the map alone: every line after its first.
  for (const char c : history) {
    out += c;
    if (c == '\n') out += "  ";
  }
  out += "\n}";
  return out;
}

std::expected<Backup, std::string> read_backup_document(std::string_view bytes) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(3);
  // The JSON reader would skip a further mark; only the one is allowed.
  if (bytes.starts_with(kByteOrderMark)) return std::unexpected(std::string("a second byte-order mark"));
  // Repeated names are refused in the document's own object and among the day keys; deeper
  // objects are the history's values, judged by validate_drink_history.
  JsonParseOptions options;
  options.reject_duplicate_keys = true;
  options.duplicate_key_max_depth = 2;
  auto parsed = parse_json(bytes, options);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(std::string("the backup is not a JSON object"));
  Backup backup;
  bool has_format = false, has_version = false, has_exported_at = false, has_history = false;
  for (auto& [name, value] : parsed->get_ref<Json::object_t&>()) {
    if (name == "format" && value.is_string()) {
      backup.format = std::move(value.get_ref<std::string&>());
      has_format = true;
    } else if (name == "version" && json_u64(value) && *json_u64(value) <= 0xFFFF'FFFFu) {
      backup.version = *json_u64(value);
      has_version = true;
    } else if (name == "exportedAt" && value.is_string()) {
      backup.exported_at = std::move(value.get_ref<std::string&>());
      has_exported_at = true;
    } else if (name == "drinkHistory" && value.is_object()) {
      backup.drink_history = std::move(value.get_ref<Json::object_t&>());
      has_history = true;
    } else {
      return std::unexpected("unexpected or mistyped member \"" + name + "\"");
    }
  }
  if (!has_format || !has_version || !has_exported_at || !has_history) {
    return std::unexpected(std::string("a backup member is missing"));
  }
  return backup;
}

}  // namespace zavo
