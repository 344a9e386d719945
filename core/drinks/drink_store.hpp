#pragma once
// "drink_history_store.json": one value per local day key ("%Y%m%d"), either a day record or a
// legacy bare total. Every read-modify-write of the file holds DRINK_HISTORY_LOCK.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/config_store.hpp"
#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/base/poisonable_mutex.hpp"
#include "core/store/store.hpp"

namespace zavo {

// Serializes every read-modify-write of the drink history. Poisoned for the rest of the run when a
// failure unwinds while it is held.
extern PoisonableMutex DRINK_HISTORY_LOCK;

// The most drinks (entries and undone ids) a long write of the history adds in one step before a
// writer waiting for DRINK_HISTORY_LOCK may go first.
inline constexpr std::size_t kHistoryStepEntries = 5000;

// Waits (up to a second) while threads wait for DRINK_HISTORY_LOCK, so that a long task working in
// steps lets them go first. Call without holding it.
void let_waiting_history_writers_go_first();

// The goal of a settings file without one: the settings' own default.
inline constexpr std::uint64_t kDefaultDailyGoal = kDefaultGoalMl;
// Totals stay below 2^53 so that every JSON reader keeps them exact.
inline constexpr std::uint64_t kMaxDayTotalExclusive = std::uint64_t{1} << 53;
inline constexpr std::int64_t kDayRecordSchemaVersion = 1;

// What a day that comes from elsewhere (a backup, a cloud snapshot, a paired device) may carry
// into the history. One drink is at most 100,000 ml (no real drink comes near it), a day holds at
// most 2,000 entries, so a day's drinks stay far below 2^53 and no stored day can make a later
// drink's total overflow. A legacy amount (a day's total beyond its drinks) is bounded by the same
// whole day. The user's own drinks keep their own rule (`is_recordable_amount`).
inline constexpr std::uint64_t kMaxStoredEntryAmount = 100'000;
inline constexpr std::size_t kMaxStoredDayEntries = 2'000;
inline constexpr std::uint64_t kMaxStoredLegacyAmount = kMaxStoredEntryAmount * kMaxStoredDayEntries;
// Day keys from elsewhere lie from this day to tomorrow (a device ahead of this one by a zone).
inline constexpr std::string_view kFirstStoredDayKey = "20000101";

// The bound of the whole history for what comes from elsewhere: a day from another device is added
// only while the history's compact text (`"key":value` members, as a merge writes the file) stays
// within it. A drink takes about 103 bytes there, so 24 MiB holds some 240,000 drinks: thirty years
// of twenty drinks a day (219,000 drinks, 22.6 MiB) with room to spare, both devices' drinks
// together, while the day bound alone would let another device fill 2,000 drinks into every day
// since 2000. It is no higher because every whole-history action (a backup, an import, a restore,
// the pages' first screen) costs memory and time in proportion to it, and an ordinary laptop must
// carry them all at the bound. The user's own drinks record at the bound too.
inline constexpr std::uint64_t kMaxHistoryTextBytes = 24ull * 1024 * 1024;
// The bound earlier versions held the history to (sixty years of thirty drinks a day): a history
// they let grow up to it is still read, kept whole and added to by the user's drinks.
inline constexpr std::uint64_t kEarlierHistoryTextBytes = 64ull * 1024 * 1024;
// The history file is the history's compact text (its size follows the text of the days, whatever
// shape a day from elsewhere gives its extra members), so what the program wrote is read back at
// the next start. It is read up to this size: four times the earlier bound, for the indented files
// older versions wrote (under four times their compact text: an undone id `"AB",` takes a line of
// 12 bytes there, a drink about 1.7 times its text), and 32 MiB more for the user's own drinks past
// the bound (some 170,000 of them). A larger file that holds a JSON object is read as well.
inline constexpr std::uint64_t kHistoryOwnDrinksRoomBytes = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kHistoryReadLimitBytes = 4 * kEarlierHistoryTextBytes + kHistoryOwnDrinksRoomBytes;

// The bytes `"key":value` takes in the history's compact text, and the whole text's size (its
// braces and a comma between members): what kMaxHistoryTextBytes bounds.
std::uint64_t history_member_bytes(const std::string& key, const Json& value);
std::uint64_t history_text_bytes(const Json::object_t& days);

bool is_storable_entry_amount(std::uint64_t amount);
// The day after `today`'s date, "%Y%m%d".
std::string last_storable_day_key(const LocalDateTime& today);
// A calendar day key from kFirstStoredDayKey to `last_key`.
bool is_storable_day_key(std::string_view key, std::string_view last_key);

enum class DrinkType : std::uint8_t {
  Water,
  Tea,
  Coffee,
  Milk,
  Soda,
  Juice,
  Yogurt,
  Energy,
  Coconut,
  SoyMilk,
  Sparkling,
  Beer,
  Wine,
  Soup,
  BubbleTea,
  Other,
};

inline constexpr std::array<std::string_view, 16> kDrinkTypeWords = {
    "water",   "tea",      "coffee",    "milk", "soda", "juice", "yogurt",     "energy",
    "coconut", "soy_milk", "sparkling", "beer", "wine", "soup",  "bubble_tea", "other",
};

std::string_view drink_type_word(DrinkType type);
// The type a word names, compared byte for byte ("Water" is none).
std::optional<DrinkType> drink_type_from_word(std::string_view word);

struct DrinkEntry {
  std::uint64_t amount = 0;
  std::string request_id;
  std::string timestamp;  // RFC 3339 local time with its offset
  DrinkType type = DrinkType::Water;
  std::optional<std::int32_t> tz_offset;  // minutes; only on entries merged from another device
};

struct DayRecord {
  std::vector<DrinkEntry> entries;
  std::uint64_t goal = 0;
  std::optional<std::uint64_t> legacy_total;
  std::optional<std::vector<std::string>> revoked_request_ids;
  std::int64_t schema_version = kDayRecordSchemaVersion;
  std::uint64_t total = 0;
};

// Stored forms: objects with their keys in byte order.
Json to_json(const DrinkEntry& entry);
Json to_json(const DayRecord& record);

struct DrinkRecordResult {
  std::string date;
  std::uint64_t total = 0;
  std::uint64_t goal = 0;
  bool added = false;
  bool goal_reached = false;
  std::int64_t next_at = 0;

  friend bool operator==(const DrinkRecordResult&, const DrinkRecordResult&) = default;
};

struct UndoResult {
  std::uint64_t total = 0;
  bool undone = false;

  friend bool operator==(const UndoResult&, const UndoResult&) = default;
};

// Command answer: "date", "total", "goal", "added", "goalReached", "nextAt" in this order.
OrderedJson to_ordered_json(const DrinkRecordResult& result);
std::string serialize_drink_record_result(const DrinkRecordResult& result);
// The event that tells the main window a drink was taken from a notification, which it sounds (the
// drink itself reaches the pages as "drink-history-changed").
inline constexpr std::string_view kDrinkRecordedEvent = "zavo:drink-recorded";
// Payload of "zavo:drink-recorded": the same six values as an object value (keys in byte order).
Json drink_recorded_payload(const DrinkRecordResult& result);
// Command answer: "total", "undone" in this order.
OrderedJson to_ordered_json(const UndoResult& result);
std::string serialize_undo_result(const UndoResult& result);

// Opens the history with automatic saving off, so that every writer saves explicitly and a
// failed save can be taken back in memory. Setup calls it before anything else opens the file;
// an instance already opened with automatic saving is refused.
std::expected<void, std::string> init_drink_history_store(StoreRegistry& stores);

// The shared history instance (opened with automatic saving off when it is not open yet).
std::expected<std::shared_ptr<Store>, std::string> open_drink_history(StoreRegistry& stores);

// Where the history file was moved when it could not be read: the newest kept copy still there
// whose notice the user has not dismissed. Each kept copy is remembered on disk
// ("drink_history_notice.json") from the start that kept it until the notice is dismissed, so
// every start tells it again until the user has seen it. When that list itself cannot be read (the
// notice file damaged, and kept aside, or unopenable), the kept copies of the history in the data
// folder ("drink_history_store.json.corrupt-...") stand in for it: a copy is never left untold for
// want of the list, at the price of telling again one the user had dismissed.
std::optional<std::string> untold_drink_history_copy(StoreRegistry& stores);
// Command `drink_history_kept_copy`: untold_drink_history_copy, or null (the pages say so); with
// `dismiss`, that copy's notice is dismissed first (the next one, if any, is answered).
std::expected<OrderedJson, std::string> drink_history_kept_copy(StoreRegistry& stores,
                                                                const std::optional<std::string>& dismiss = {});

// `gold` of section "alert" of "config_store.json": a decimal text (optional "+") or a
// non-negative JSON integer; 0, anything unreadable or missing gives 1000. Never 0.
std::uint64_t read_daily_goal(StoreRegistry& stores);
// The goal rule on a given "alert" value (nullptr when the key is missing).
std::uint64_t daily_goal_from_alert(const Json* alert);

// (today's total, daily goal); read without the lock, never fails.
std::pair<std::uint64_t, std::uint64_t> read_today_total(StoreRegistry& stores, const Clock& clock);

}  // namespace zavo
