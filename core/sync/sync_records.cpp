/*
 * Moves sync days between three forms: the JSON a device or command hands in, the SyncDay records
 * the merge works on, and the stored history. Incoming JSON goes through shared readers that pair
 * each fault with a reader's text and a message key; strict readers stop at the first fault and
 * keep the text, while the batch reader keeps what it can and names the rest by key. Outgoing days
 * are converted one stored value at a time, then gathered as the whole history, as bounded pages,
 * or as the days changed since a cursor. Both export commands take DRINK_HISTORY_LOCK before they
 * open the store, and the cursor numbering relies on that lock.
 */
#include "core/sync/sync_records.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <unordered_set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app/localization.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {
namespace {

std::string missing(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// The type is tested before the range so the two faults read differently: 1.5 or "250" is a wrong
// type, while an integer that does not fit a u64 is an invalid value. A float such as 2.0 is
// refused too, since it is not stored as an integer.
std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
  if (!value.is_number_integer()) return std::unexpected(invalid_type_text(value, "u64"));
  auto n = json_u64(value);
  if (!n) return std::unexpected("invalid value: " + describe_json_value(value) + ", expected u64");
  return *n;
}

std::expected<std::string, std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

// The range is tested on the 64-bit value before the cast, which would otherwise change the number
// silently: 2147483648 gives nothing here instead of turning negative.
std::optional<std::int32_t> i32_of(const Json& value) {
  auto n = json_i64(value);
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*n);
}

// Takes the null pointer of an absent member, so callers can pass a looked-up member straight in.
bool is_text(const Json* value) { return value != nullptr && value->is_string(); }

}  // namespace

namespace {

// A shape fault with the key of the sync page's words for it: a paired device's day is named on
// that page in the user's language, while a command's argument error keeps the reader's text.
struct ShapeFault {
  std::string text;
  // A view, not a copy: the key has to outlive the fault, which holds because the readers here
  // pass string literals.
  std::string_view key;
};

template <class T>
std::expected<T, ShapeFault> with_key(std::expected<T, std::string> read, std::string_view key) {
  if (!read) return std::unexpected(ShapeFault{std::move(read.error()), key});
  return std::move(*read);
}

// Stops at the first fault, in the order amount, timestamp, requestId, type, tzOffset, so an entry
// with both a bad amount and a bad type is named for its amount. Only shapes are checked: an empty
// id or an unknown type word passes as long as it is a string.
std::expected<SyncEntry, ShapeFault> read_entry(const Json& value) {
  // An element that is no entry at all has no amount to read first.
  if (!value.is_object())
    return std::unexpected(ShapeFault{invalid_type_text(value, "struct SyncEntry"), "err.sync_invalid_amount"});
  SyncEntry entry;
  const Json* amount = json_member(value, "amount");
  if (amount == nullptr) return std::unexpected(ShapeFault{missing("amount"), "err.sync_invalid_amount"});
  auto a = with_key(read_u64(*amount), "err.sync_invalid_amount");
  if (!a) return std::unexpected(std::move(a.error()));
  entry.amount = *a;
  // The three required texts share one loop, each row pairing the member with its target in
  // `entry` and its own message key. Only the first row spells out the tuple type; the braced rows
  // after it are converted to that type.
  for (auto [name, out, key] : {std::tuple<const char*, std::string*, std::string_view>{"timestamp", &entry.timestamp,
                                                                                        "err.sync_invalid_timestamp"},
                                {"requestId", &entry.request_id, "err.sync_invalid_id"},
                                {"type", &entry.type, "err.sync_invalid_type"}}) {
    const Json* member = json_member(value, name);
    if (member == nullptr) return std::unexpected(ShapeFault{missing(name), key});
    auto text = with_key(read_text(*member), key);
    if (!text) return std::unexpected(std::move(text.error()));
    *out = std::move(*text);
  }
  // The offset is optional: absent and null both leave it unset. A value that is present but no
  // 32-bit integer refuses the entire entry.
  if (const Json* tz = json_member(value, "tzOffset"); tz != nullptr && !tz->is_null()) {
    constexpr std::string_view key = "err.sync_invalid_timezone";
    if (!tz->is_number_integer()) return std::unexpected(ShapeFault{invalid_type_text(*tz, "i32"), key});
    auto n = i32_of(*tz);
    if (!n) return std::unexpected(ShapeFault{"invalid value: " + describe_json_value(*tz) + ", expected i32", key});
    entry.tz_offset = *n;
  }
  return entry;
}

}  // namespace

// The strict form for command arguments: the message key is dropped and the reader's own text is
// passed on.
std::expected<SyncEntry, std::string> read_sync_entry(const Json& value) {
  auto entry = read_entry(value);
  if (!entry) return std::unexpected(std::move(entry.error().text));
  return std::move(*entry);
}

namespace {

// A day's date key, goal and legacy amount (its lists are read apart).
std::expected<SyncDay, ShapeFault> read_day_head(const Json& value) {
  constexpr std::string_view key = "err.sync_invalid_day";
  if (!value.is_object()) return std::unexpected(ShapeFault{invalid_type_text(value, "struct SyncDay"), key});
  // Only the date key is filled in here, and any string is accepted as one. The numbers keep their
  // defaults until read_day_numbers runs.
  SyncDay day;
  const Json* date_key = json_member(value, "dateKey");
  if (date_key == nullptr) return std::unexpected(ShapeFault{missing("dateKey"), key});
  auto text = with_key(read_text(*date_key), key);
  if (!text) return std::unexpected(std::move(text.error()));
  day.date_key = std::move(*text);
  return day;
}

// An absent member leaves the day's value as it was. When "legacyTotal" fails, the goal may
// already have been written into `day`, so a caller must drop the day on an error, as both callers
// do.
std::expected<void, ShapeFault> read_day_numbers(const Json& value, SyncDay& day) {
  for (auto [name, out] :
       {std::pair<const char*, std::uint64_t*>{"goal", &day.goal}, {"legacyTotal", &day.legacy_total}}) {
    if (const Json* member = json_member(value, name)) {
      auto n = with_key(read_u64(*member), "err.sync_invalid_amount");
      if (!n) return std::unexpected(std::move(n.error()));
      *out = *n;
    }
  }
  return {};
}

}  // namespace

// One fault anywhere refuses the day. The lists are read before the numbers, so a day with a bad
// entry and a bad goal reports the entry.
std::expected<SyncDay, std::string> read_sync_day(const Json& value) {
  auto head = read_day_head(value);
  if (!head) return std::unexpected(std::move(head.error().text));
  std::expected<SyncDay, std::string> day = std::move(*head);
  if (const Json* entries = json_member(value, "entries")) {
    if (!entries->is_array()) return std::unexpected(invalid_type_text(*entries, "a sequence"));
    day->entries.reserve(entries->size());
    for (const auto& element : *entries) {
      auto entry = read_sync_entry(element);
      if (!entry) return std::unexpected(entry.error());
      day->entries.push_back(std::move(*entry));
    }
  }
  if (const Json* revoked = json_member(value, "revokedRequestIds")) {
    if (!revoked->is_array()) return std::unexpected(invalid_type_text(*revoked, "a sequence"));
    day->revoked_request_ids.reserve(revoked->size());
    for (const auto& id : *revoked) {
      auto text = read_text(id);
      if (!text) return std::unexpected(text.error());
      day->revoked_request_ids.push_back(std::move(*text));
    }
  }
  if (auto numbers = read_day_numbers(value, *day); !numbers) return std::unexpected(std::move(numbers.error().text));
  return day;
}

// All or nothing: a single bad day fails the entire list, unlike read_sync_batch, which goes on
// with the remaining days.
std::expected<std::vector<SyncDay>, std::string> read_sync_days(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
  std::vector<SyncDay> days;
  days.reserve(value.size());
  for (const auto& element : value) {
    auto day = read_sync_day(element);
    if (!day) return std::unexpected(day.error());
    days.push_back(std::move(*day));
  }
  return days;
}

// Adds to `refused` without clearing it. A day can be both returned and named there: of three
// entries with a malformed second one, the day comes back with two entries and one line in
// `refused`. A value that is no array gives no days and names nothing.
std::vector<SyncDay> read_sync_batch(const Json& value, std::vector<RejectedDay>& refused) {
  std::vector<SyncDay> days;
  if (!value.is_array()) return days;
  days.reserve(value.size());
  auto words = [](const ShapeFault& fault) { return std::string(tr(fault.key)); };
  for (const auto& element : value) {
    // The name is looked up apart from the head so that a day refused whole can still be named. An
    // element that is no object, or whose date key is no string, is named with an empty text.
    const Json* key = element.is_object() ? json_member(element, "dateKey") : nullptr;
    const std::string name = key != nullptr && key->is_string() ? key->get<std::string>() : std::string();
    // A wrong date key, goal or legacy amount leaves the day out whole.
    auto day = read_day_head(element);
    if (day) {
      // The numbers are read before the lists here, so that a day that is going to be left out
      // whole is settled before any entry is read.
      if (auto numbers = read_day_numbers(element, *day); !numbers) day = std::unexpected(std::move(numbers.error()));
    }
    if (!day) {
      refused.push_back({name, words(day.error())});
      continue;
    }
    // Holds just the first fault of the lists, so a day gets at most one line in `refused` however
    // many of its entries or ids are bad.
    std::optional<std::string> first_fault;
    auto note = [&](const ShapeFault& fault) {
      if (!first_fault) first_fault = words(fault);
    };
    if (const Json* entries = json_member(element, "entries")) {
      if (!entries->is_array()) {
        // A list of the wrong shape costs the day its entries only; the undone ids below are still
        // read and the day is still returned.
        note({invalid_type_text(*entries, "a sequence"), "err.sync_invalid_amount"});
      } else {
        day->entries.reserve(entries->size());
        for (const auto& item : *entries) {
          auto entry = read_entry(item);
          if (entry) {
            day->entries.push_back(std::move(*entry));
          } else {
            note(entry.error());
          }
        }
      }
    }
    if (const Json* revoked = json_member(element, "revokedRequestIds")) {
      constexpr std::string_view id_key = "err.sync_invalid_id";
      if (!revoked->is_array()) {
        note({invalid_type_text(*revoked, "a sequence"), id_key});
      } else {
        day->revoked_request_ids.reserve(revoked->size());
        for (const auto& id : *revoked) {
          auto text = with_key(read_text(id), id_key);
          if (text) {
            day->revoked_request_ids.push_back(std::move(*text));
          } else {
            note(text.error());
          }
        }
      }
    }
    // Has to come before the next statement, which moves the day and its date key away.
    if (first_fault) refused.push_back({day->date_key, std::move(*first_fault)});
    days.push_back(std::move(*day));
  }
  return days;
}

OrderedJson to_ordered_json(const SyncEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["amount"] = entry.amount;
  out["timestamp"] = entry.timestamp;
  out["requestId"] = entry.request_id;
  out["type"] = entry.type;
  // An unset offset is written as null rather than left out. read_entry takes null as unset, so
  // the entry reads back the same.
  out["tzOffset"] = entry.tz_offset ? OrderedJson(*entry.tz_offset) : OrderedJson(nullptr);
  return out;
}

OrderedJson to_ordered_json(const SyncDay& day) {
  OrderedJson out = OrderedJson::object();
  out["dateKey"] = day.date_key;
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : day.entries) entries.push_back(to_ordered_json(entry));
  out["entries"] = std::move(entries);
  out["revokedRequestIds"] = day.revoked_request_ids;
  out["goal"] = day.goal;
  out["legacyTotal"] = day.legacy_total;
  return out;
}

OrderedJson to_ordered_json(const std::vector<SyncDay>& days) {
  // Starts as an array so that no days give [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const auto& day : days) out.push_back(to_ordered_json(day));
  return out;
}

// The part of a day's total that no listed drink accounts for. A readable "legacyTotal" is
// returned as it is; otherwise the live entries are subtracted from "total". With a total of 900,
// entries of 250 and 300, and the 300 undone, 250 is counted and 650 is left. A total below the
// counted sum gives 0 instead of wrapping round.
std::uint64_t sync_legacy_total(const Json& day) {
  if (const Json* legacy = json_member(day, "legacyTotal")) {
    if (auto n = json_u64(*legacy)) return *n;
  }
  const Json* total_in = json_member(day, "total");
  const std::uint64_t total = total_in ? json_u64(*total_in).value_or(0) : 0;
  // Holds views into the strings of `day`, which spares copying the ids and is valid only while
  // `day` stays unchanged.
  std::unordered_set<std::string_view> revoked;
  if (const Json* list = json_member(day, "revokedRequestIds"); list && list->is_array()) {
    for (const auto& id : *list) {
      if (id.is_string()) revoked.insert(id.get_ref<const std::string&>());
    }
  }
  std::uint64_t counted = 0;
  if (const Json* entries = json_member(day, "entries"); entries && entries->is_array()) {
    for (const auto& entry : *entries) {
      const Json* id = json_member(entry, "requestId");
      if (is_text(id) && revoked.contains(id->get_ref<const std::string&>())) continue;
      const Json* amount = json_member(entry, "amount");
      const std::uint64_t a = amount ? json_u64(*amount).value_or(0) : 0;
      // The sum stops at the largest u64. If it wrapped, a huge sum would look small and the
      // subtraction below would report drinks as legacy amount that the entries already cover.
      counted = a > std::numeric_limits<std::uint64_t>::max() - counted ? std::numeric_limits<std::uint64_t>::max()
                                                                        : counted + a;
    }
  }
  return total > counted ? total - counted : 0;
}

std::vector<SyncDay> export_sync_days(const Json& history) {
  // With both limits at the largest value the page is never cut, so `more` can be ignored.
  constexpr auto kAll = std::numeric_limits<std::size_t>::max();
  return export_sync_day_page(history, "", kAll, kAll).days;
}

// `after` is exclusive: passing the last day key of one page gives the next page, and an empty
// text starts at the first day. The entry limit counts entries and undone ids together. With a
// limit of 100 and days of 60, 30 and 20, the first two make a page of 90, and the third would
// reach 110, so it waits and `more` is set.
SyncDayPage export_sync_day_page(const Json& history, std::string_view after, std::size_t max_days,
                                 std::size_t max_entries) {
  SyncDayPage page;
  if (!history.is_object()) return page;
  std::size_t entries = 0;
  // Json objects iterate in byte order of their keys, which is date order for day keys.
  for (const auto& [key, value] : history.items()) {
    if (std::string_view(key) <= after) continue;
    auto day = export_sync_day(key, value);
    // A value that cannot be exported uses up none of the page, and does not set `more` when only
    // such values are left.
    if (!day) continue;
    const std::size_t size = day->entries.size() + day->revoked_request_ids.size();
    // The first day goes in whatever its size. Without the test for an empty page, a day larger
    // than the limit would give an empty page with `more` set, and a caller continuing from the
    // last key would never get past it.
    if (!page.days.empty() && (page.days.size() >= max_days || entries + size > max_entries)) {
      page.more = true;
      break;
    }
    entries += size;
    page.days.push_back(std::move(*day));
  }
  return page;
}

// Gives nothing for a key that is no day key, for a schema other than 1, and for a day without a
// readable total. Within an accepted day, unreadable entries and ids are skipped one by one.
std::optional<SyncDay> export_sync_day(const std::string& key, const Json& value) {
  if (!parse_day_key(key)) return std::nullopt;
  // A day stored as a bare number has no drinks to list, so 1500 becomes a day with no entries,
  // goal 0 and a legacy total of 1500.
  if (auto legacy = json_u64(value)) return SyncDay{key, {}, {}, 0, *legacy};
  if (!value.is_object()) return std::nullopt;
  const Json* schema = json_member(value, "schemaVersion");
  // The total is not sent itself, but sync_legacy_total works from it below and would take an
  // unreadable one as 0.
  const Json* total = json_member(value, "total");
  if (schema == nullptr || json_u64(*schema) != std::optional<std::uint64_t>(1) || total == nullptr ||
      !json_u64(*total)) {
    return std::nullopt;
  }
  SyncDay day;
  day.date_key = key;
  if (const Json* entries = json_member(value, "entries"); entries && entries->is_array()) {
    for (const auto& element : *entries) {
      const Json* amount = json_member(element, "amount");
      const Json* timestamp = json_member(element, "timestamp");
      const Json* id = json_member(element, "requestId");
      const Json* type = json_member(element, "type");
      // A drink stored without a type is water.
      if (amount == nullptr || !json_u64(*amount) || !is_text(timestamp) || !is_text(id) ||
          (type != nullptr && !is_text(type))) {
        continue;
      }
      SyncEntry entry{*json_u64(*amount), timestamp->get<std::string>(), id->get<std::string>(),
                      type != nullptr ? type->get<std::string>() : std::string(drink_type_word(DrinkType::Water)),
                      std::nullopt};
      // An offset that does not fit 32 bits is left unset and the drink is still exported, whereas
      // read_entry refuses an incoming entry for the same thing.
      if (const Json* tz = json_member(element, "tzOffset")) entry.tz_offset = i32_of(*tz);
      day.entries.push_back(std::move(entry));
    }
  }
  if (const Json* revoked = json_member(value, "revokedRequestIds"); revoked && revoked->is_array()) {
    for (const auto& id : *revoked) {
      if (id.is_string()) day.revoked_request_ids.push_back(id.get<std::string>());
    }
  }
  if (const Json* goal = json_member(value, "goal")) day.goal = json_u64(*goal).value_or(0);
  day.legacy_total = sync_legacy_total(value);
  return day;
}

namespace {

// The store objects the cursors of sync_export_changed_days count changes of, each with its
// number in this process: a cursor of another object reads as none. Guarded by
// DRINK_HISTORY_LOCK.
std::vector<std::pair<std::weak_ptr<const Store>, std::uint64_t>> g_cursor_objects;
// Raised before use, so the first object gets 1, and never lowered, so within the process a number
// is not given to a second object after the first one is gone.
std::uint64_t g_last_cursor_object = 0;

// Call with DRINK_HISTORY_LOCK held. Gives a known store its earlier number and a new one the next
// number. The list holds weak pointers, so it keeps no store alive, and entries of destroyed
// stores are dropped on each call.
std::uint64_t cursor_object(const std::shared_ptr<Store>& store) {
  std::erase_if(g_cursor_objects, [](const auto& known) { return known.first.expired(); });
  for (const auto& [known, number] : g_cursor_objects) {
    if (known.lock() == store) return number;
  }
  g_cursor_objects.emplace_back(store, ++g_last_cursor_object);
  return g_last_cursor_object;
}

// "<object>.<change count>" -> the change count, when the object is `object`.
std::optional<std::uint64_t> cursor_count(const std::optional<std::string>& cursor, std::uint64_t object_number) {
  if (!cursor) return std::nullopt;
  // Split at the first dot: "3.17" gives 17 for object 3 and nothing for object 2. "3.17.2" gives
  // nothing, because the second dot is not a digit.
  const auto dot = cursor->find('.');
  if (dot == std::string::npos) return std::nullopt;
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    // The largest u64, 18446744073709551615, has 20 digits, so a longer text is turned away before
    // any arithmetic.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, since the product could already have wrapped. For
      // 18446744073709551616 the last digit is 6 and n is 1844674407370955161, one above the
      // allowed 1844674407370955160, so it is refused; with a last digit of 5 it still fits.
      if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    return n;
  };
  const auto object = number(std::string_view(*cursor).substr(0, dot));
  const auto count = number(std::string_view(*cursor).substr(dot + 1));
  if (!object || !count || *object != object_number) return std::nullopt;
  return count;
}

}  // namespace

// Answers in one of two ways. Without a usable cursor, or with `after` given, it sends a page of
// the whole history, and `more` tells that another call with the page's last key as `after` is
// needed. With a usable cursor and no `after`, it sends the days changed since then. The answer
// carries a new cursor either way.
std::expected<OrderedJson, std::string> sync_export_changed_days(StoreRegistry& stores,
                                                                 const std::optional<std::string>& cursor,
                                                                 const std::optional<std::string>& after) {
  try {
    // Taken before the store is opened and held to the end, because cursor_object reads and
    // changes the shared list under it.
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return std::unexpected(std::string(tr("err.store_unavailable")));
    auto store = open_drink_history(stores);
    if (!store) return std::unexpected(store.error());
    const std::uint64_t object = cursor_object(*store);
    const auto since = cursor_count(cursor, object);
    struct Changed {
      std::uint64_t generation = 0;
      // Tells a page of the whole history from a list of changes; `more` can only be set along
      // with it, and `removed` is only filled without it.
      bool full = false;
      bool more = false;
      std::vector<SyncDay> days;
      std::vector<std::string> removed;
    };
    // Read in place under the store's lock: only the changed days are converted.
    auto changed = (*store)->visit_changes_since(
        // A later page asks for no changes (one past any count: none are listed).
        after ? std::numeric_limits<std::uint64_t>::max() : since.value_or(0),
        [&](const Json& history, std::uint64_t generation, const std::optional<std::vector<std::string>>& keys) {
          Changed out;
          out.generation = generation;
          // A full page is sent in three cases: a later page was asked for, the cursor was absent,
          // malformed or of another object, or the store gave no list of changed keys.
          if (after || !since || !keys) {
            out.full = true;
            auto page = export_sync_day_page(history, after.value_or(""), kSyncExportPageDays, kSyncExportPageEntries);
            out.days = std::move(page.days);
            out.more = page.more;
            return out;
          }
          // The changes are not paged: every listed key is answered in this one call, either under
          // `days` or under `removed`.
          for (const auto& key : *keys) {
            const auto found = history.is_object() ? history.find(key) : history.end();
            auto day = found == history.end() ? std::nullopt : export_sync_day(key, *found);
            if (day) {
              out.days.push_back(std::move(*day));
            } else {
              // Covers a key that is gone from the history and also one that is still there but
              // whose value export_sync_day does not accept.
              out.removed.push_back(key);
            }
          }
          return out;
        });
    OrderedJson answer = OrderedJson::object();
    // The count was handed over in the same visit as the days, so the cursor matches exactly the
    // history that was read.
    answer["cursor"] = std::to_string(object) + "." + std::to_string(changed.generation);
    answer["full"] = changed.full;
    answer["days"] = to_ordered_json(changed.days);
    answer["removed"] = changed.removed;
    answer["more"] = changed.more;
    return answer;
  } catch (const std::exception& e) {
    log_err(std::string("[sync] export failed: ") + e.what());
  } catch (...) {
    log_err("[sync] export failed");
  }
  // Reached only after an exception. The detail stays in the log, and the caller gets a general
  // message in the user's language.
  return std::unexpected(std::string(tr("err.sync_internal")));
}

// The whole history in one answer, without cursor or page limits; days that export_sync_day does
// not accept are left out without notice.
std::expected<OrderedJson, std::string> sync_export_local_days(StoreRegistry& stores) {
  try {
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return std::unexpected(std::string(tr("err.store_unavailable")));
    auto store = open_drink_history(stores);
    if (!store) return std::unexpected(store.error());
    // Converted straight from the store's object, under its own lock, without a copy.
    auto days = (*store)->visit([](const Json& history) { return export_sync_days(history); });
    return to_ordered_json(days);
  } catch (const std::exception& e) {
    log_err(std::string("[sync] export failed: ") + e.what());
  } catch (...) {
    log_err("[sync] export failed");
  }
  return std::unexpected(std::string(tr("err.sync_internal")));
}

}  // namespace zavo
