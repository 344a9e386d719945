/*
 * Writes the drink history as backup text, reads such text back, and judges the days in two ways.
 * validate_drink_history is strict: it changes nothing and stops at the first fault with a
 * translated text. screen_incoming_days is lenient: it edits the map in place, cuts single drinks
 * or whole days, and lists a reason for each day it touched. Both carry one set of request ids
 * through all the days, so an id must be unique in the whole history, not just in its day. Reading
 * checks the outer object alone and writing judges nothing, so the days need one of the two judges
 * before or after.
 */
#include "core/backup/backup_document.hpp"

#include <functional>
#include <set>

#include "core/app/localization.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/drinks/incoming_day.hpp"

namespace zavo {
namespace {

// Inclusive: an id of 160 bytes passes, one of 161 is refused.
constexpr std::size_t kMaxRequestIdBytes = 160;

std::unexpected<std::string> fail(std::string_view key) { return std::unexpected(std::string(tr(key))); }

std::unexpected<std::string> fail_for_day(std::string_view key, std::string_view day) {
  return std::unexpected(format_message(tr(key), {{"key", day}}));
}

// The length is tested apart from the parse, so a key must be exactly 8 bytes whatever else
// parse_day_key may accept.
bool is_day_key(std::string_view key) { return key.size() == 8 && parse_day_key(key).has_value(); }

// The rules of one day object (steps after the schema test).
std::expected<void, std::string> validate_day_object(const std::string& key, const Json& day, RequestIdSet& ids) {
  // The upper bound is tested here once; the dereferences of json_u64 further down rely on these
  // tests having passed.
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
    // Unsigned addition wraps, so a sum smaller than before means it overflowed. Without this test
    // a wrapped sum could slip under the day's total.
    if (sum + value < sum) return fail("err.backup_amount_out_of_range");
    sum += value;
    const Json* timestamp = json_member(entry, "timestamp");
    if (timestamp == nullptr || !timestamp->is_string()) return fail("err.backup_missing_timestamp");
    if (!is_rfc3339_date_time(timestamp->get_ref<const std::string&>())) return fail("err.backup_invalid_timestamp");
    if (const Json* id = json_member(entry, "requestId"); id != nullptr) {
      if (auto checked = check_request_id(*id, ids); !checked) return checked;
    }
  }
  // The total may be larger than its entries but never smaller: entries of 200 and 250 pass with a
  // total of 500 and fail with 400.
  if (*json_u64(*total) < sum) return fail_for_day("err.backup_entries_exceed_total", key);

  // Revoked ids go into the same set as the entries' ids, so an id that is both recorded and
  // revoked counts as a duplicate. The member may be absent, but not of another type.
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
  // Zero is a valid legacy total. Such a day has no entries, so it adds nothing to the id set.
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

namespace {

// The words a backup or a snapshot uses for a fault of the judge of incoming days.
std::string backup_fault_text(IncomingFault fault, std::string_view key) {
  // The switch has no default; None gives an empty text. Callers test for None first, so an empty
  // reason does not reach the list of refused days.
  switch (fault) {
    case IncomingFault::DayKey:
      return fail_for_day("err.invalid_date", key).error();
    case IncomingFault::DayGoal:
      return std::string(tr("err.backup_invalid_goal"));
    case IncomingFault::LegacyAmount:
      return std::string(tr("err.backup_invalid_total"));
    case IncomingFault::TooManyDrinks:
      return std::string(tr("err.day_too_many_drinks"));
    case IncomingFault::DrinkAmount:
      return std::string(tr("err.backup_invalid_amount"));
    case IncomingFault::NoTimestamp:
      return std::string(tr("err.backup_missing_timestamp"));
    case IncomingFault::DrinkTimestamp:
      return std::string(tr("err.backup_invalid_timestamp"));
    case IncomingFault::RequestIdForm:
      return std::string(tr("err.backup_invalid_id"));
    case IncomingFault::RequestIdTaken:
      return std::string(tr("err.backup_duplicate_id"));
    case IncomingFault::DrinkType:
      return std::string(tr("err.backup_invalid_type"));
    case IncomingFault::None:
      break;
  }
  return {};
}

// Keeps three cases apart: a missing member, one that is not a string (a JSON null among them),
// and a string. The judge can then tell an optional member left out from one that is mistyped.
IncomingText text_member(const Json& object, std::string_view name) {
  const Json* member = json_member(object, name);
  if (member == nullptr) return IncomingText::absent();
  if (!member->is_string()) return IncomingText::other();
  return IncomingText::of(member->get_ref<const std::string&>());
}

// One day of an incoming history, judged and cut in place: the first reason it is named with,
// and whether it goes whole.
struct DayVerdict {
  // Set without leave_out when the day stays but lost some drinks or revoked ids. When both are
  // unset or false, nothing was cut.
  std::optional<std::string> reason;
  bool leave_out = false;
};

// Tests the day's frame first and returns before any cutting if that fails, then filters drinks
// and revoked ids, and finally judges the total that is left. Ids of kept drinks stay in `ids` for
// the following days, so the days must be screened one after another with the same set.
DayVerdict screen_day(const std::string& key, Json& value, std::string_view last_key, IncomingIds& ids) {
  auto whole = [&](std::string reason) { return DayVerdict{std::move(reason), true}; };
  auto fault_of = [&](IncomingFault fault) { return backup_fault_text(fault, key); };
  if (const auto legacy = json_u64(value)) {
    // A bare legacy total.
    const IncomingFault fault = judge_incoming_day({.key = key, .legacy_amount = *legacy}, last_key);
    if (fault != IncomingFault::None) return whole(fault_of(fault));
    return {};
  }
  // Comes before the tests of the content, so a day with a bad key is reported for its key even
  // when its value is malformed too.
  if (!is_storable_day_key(key, last_key)) return whole(fault_of(IncomingFault::DayKey));
  const Json* schema = json_member(value, "schemaVersion");
  if (schema == nullptr || json_u64(*schema) != 1u)
    return whole(fail_for_day("err.unsupported_entry_format", key).error());
  // get_ref throws on a value that is not an object; the schema test above has already found a
  // member in it. The iterators taken from here stay valid, since later steps change the members'
  // values and never add or remove a member.
  auto& day = value.get_ref<Json::object_t&>();
  const auto total = day.find("total");
  if (total == day.end() || !is_unsigned_below(total->second, kHistoryNumberBound)) {
    return whole(std::string(tr("err.backup_invalid_total")));
  }
  const Json* goal = json_member(value, "goal");
  if (goal == nullptr || !is_unsigned_below(*goal, kHistoryNumberBound) || json_u64(*goal) == 0u) {
    return whole(std::string(tr("err.backup_invalid_goal")));
  }
  const auto entries = day.find("entries");
  if (entries == day.end() || !entries->second.is_array()) return whole(std::string(tr("err.backup_missing_entries")));
  const auto revoked = day.find("revokedRequestIds");
  if (revoked != day.end() && !revoked->second.is_array()) return whole(std::string(tr("err.backup_invalid_revoked")));
  const std::size_t undone = revoked != day.end() ? revoked->second.size() : 0;
  // The counts are those before any cutting, so a day with too many drinks goes whole even if some
  // of them would have been cut.
  if (const IncomingFault fault = judge_incoming_day(
          {.key = key, .goal = *json_u64(*goal), .drinks = entries->second.size(), .undone_ids = undone}, last_key);
      fault != IncomingFault::None) {
    return whole(fault_of(fault));
  }

  // Each drink on its own: one that cannot come in leaves its day, and its amount the day's total.
  DayVerdict verdict;
  std::uint64_t day_total = *json_u64(total->second);
  std::uint64_t drinks = 0;
  // Keeps the first fault alone: a day with three bad drinks is listed once, with the reason of
  // the first.
  auto note = [&](IncomingFault fault) {
    if (!verdict.reason) verdict.reason = fault_of(fault);
  };
  // The predicate also does the bookkeeping: it sums the kept amounts in `drinks` and lowers
  // `day_total` for the cut ones. This works because erase_if applies it exactly once to each
  // entry.
  std::erase_if(entries->second.get_ref<Json::array_t&>(), [&](const Json& entry) {
    const Json* amount = json_member(entry, "amount");
    const std::optional<std::uint64_t> taken = amount != nullptr ? json_u64(*amount) : std::nullopt;
    const IncomingFault fault = judge_incoming_drink(
        {taken, text_member(entry, "timestamp"), text_member(entry, "requestId"), text_member(entry, "type")}, ids);
    if (fault == IncomingFault::None) {
      drinks += *taken;
      return false;
    }
    note(fault);
    // Stops at 0 instead of wrapping. With a total of 1000 and a cut drink of 400, 600 remains. A
    // cut drink without a readable amount leaves the total as it was.
    if (taken) day_total = day_total >= *taken ? day_total - *taken : 0;
    return true;
  });
  // Judged after the drinks, against the ids they have put in the set. Cutting a revoked id leaves
  // the total alone, as it carries no amount.
  if (revoked != day.end()) {
    std::erase_if(revoked->second.get_ref<Json::array_t&>(), [&](const Json& id) {
      const IncomingFault fault = judge_incoming_undone_id(
          id.is_string() ? IncomingText::of(id.get_ref<const std::string&>()) : IncomingText::other(), ids, true);
      if (fault == IncomingFault::None) return false;
      note(fault);
      return true;
    });
  }
  total->second = day_total;
  std::optional<std::string> day_fault;
  // The cuts can push the total below the kept drinks: a total of 500 with a kept 300 and a cut
  // 600 falls to 0, less than 300, so the day goes. Otherwise the part no drink explains is judged
  // like a legacy amount: 1000 with drinks of 700 leaves 300 to judge. This test also keeps that
  // subtraction from wrapping.
  if (day_total < drinks) {
    day_fault = fail_for_day("err.backup_entries_exceed_total", key).error();
  } else if (const IncomingFault fault =
                 judge_incoming_day({.key = key, .legacy_amount = day_total - drinks}, last_key);
             fault != IncomingFault::None) {
    day_fault = fault_of(fault);
  }
  if (day_fault) {
    // The day goes after all: its ids are free for the days after it.
    for (const Json& entry : entries->second) {
      // Only kept entries are still in the array. An id cut as a duplicate of an earlier day's is
      // therefore not released here, and stays taken by that day.
      if (const Json* id = json_member(entry, "requestId")) ids.erase(id->get<std::string>());
    }
    if (revoked != day.end()) {
      for (const Json& id : revoked->second) ids.erase(id.get<std::string>());
    }
    // The day's own fault replaces any reason noted for a single drink, since it is why the whole
    // day is missing.
    return whole(std::move(*day_fault));
  }
  return verdict;
}

}  // namespace

// Days are visited in the map's order, so when two share a request id the earlier one has the
// first claim. A day in the returned list is not necessarily gone: it may have stayed in `days`
// with some drinks cut.
std::vector<RefusedDay> screen_incoming_days(DayMap& days, std::string_view last_key) {
  std::vector<RefusedDay> refused;
  std::set<std::string, std::less<>> left_out;
  IncomingIds ids;
  for (auto& [key, value] : days) {
    DayVerdict verdict = screen_day(key, value, last_key, ids);
    if (verdict.reason) refused.push_back({key, std::move(*verdict.reason)});
    if (verdict.leave_out) left_out.insert(key);
  }
  // Taken out in one pass: one at a time would move the days after each.
  if (!left_out.empty()) days.erase_if([&](const auto& day) { return left_out.contains(day.first); });
  return refused;
}

// The bound itself is refused: with a bound of 10, 9 passes and 10 does not. A value json_u64
// gives no number for fails as well.
bool is_unsigned_below(const Json& value, std::uint64_t bound) {
  const auto number = json_u64(value);
  return number.has_value() && *number < bound;
}

// A success also records the id in `ids`, so checking the same value twice with one set reports a
// duplicate. The form is tested first, and a malformed id never enters the set.
std::expected<void, std::string> check_request_id(const Json& value, RequestIdSet& ids) {
  if (!value.is_string()) return fail("err.backup_invalid_id");
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxRequestIdBytes) return fail("err.backup_invalid_id");
  for (const char c : text) {
    // The cast is needed because char may be signed; bytes from 0x80 up would then be negative and
    // pass as ASCII.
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

// Starts with an empty id set, so repeated ids are found within this day but not against other
// days.
std::expected<void, std::string> validate_drink_day(const std::string& key, const Json& value) {
  RequestIdSet ids;
  return validate_day(key, value, ids);
}

std::string backup_exported_at(const LocalDateTime& now) { return format_rfc3339(now); }

// The outer object is written by hand to fix the order of its members, which a sorted map would
// not keep. The text ends at the closing brace, without a newline.
std::string write_backup_document(std::string_view exported_at, const DayMap& days) {
  // nlohmann's pretty form is the layout wanted: ": ", two-space steps, {} and [] when empty,
  // keys of the (std::map) objects in byte order, non-ASCII written as is.
  const std::string history = to_pretty_json(Json(days));
  std::string out;
  // The extra eighth is an estimate for the added indentation; a longer result still works and
  // merely reallocates.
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
    // Line breaks inside JSON strings are escaped, so each raw one belongs to the layout and
    // indenting after it cannot alter a value. A key line indented by two spaces ends up with
    // four, and the map's closing brace with two.
    if (c == '\n') out += "  ";
  }
  out += "\n}";
  return out;
}

// Accepts exactly four members in any order. The errors are plain English texts, not translated
// keys. Format and version are stored as read and not compared with kBackupFormat or
// kBackupVersion here.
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
  // A known name with the wrong type falls through to the last branch just like an unknown name,
  // so both give the same error. The values are moved out, as the parsed document is dropped
  // afterwards.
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
  // Extra and mistyped members have been refused in the loop, so what is left to find is an absent
  // one. An empty drinkHistory object counts as present.
  if (!has_format || !has_version || !has_exported_at || !has_history) {
    return std::unexpected(std::string("a backup member is missing"));
  }
  return backup;
}

}  // namespace zavo
