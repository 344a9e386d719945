#pragma once
// Recording and undoing drinks under request ids that make retries harmless: a stored id answers
// the stored day without counting again, an undone id is never recorded again, and a second undo
// of an id changes nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"

namespace zavo {

inline constexpr std::string_view kManualRequestPrefix = "manual:";
inline constexpr std::size_t kMaxCallerRequestIdBytes = 128;
inline constexpr std::size_t kMaxStoredRequestIdBytes = 160;

// A drink the user records (from a page, the tray, a reminder or a notification): 10 to 1000 ml
// in steps of 10. The pages offer and clamp their quick amounts to the same range.
inline constexpr std::uint64_t kRecordAmountMin = 10;
inline constexpr std::uint64_t kRecordAmountMax = 1000;
inline constexpr std::uint64_t kRecordAmountStep = 10;

bool is_recordable_amount(std::uint64_t amount);

// 1 to `max_bytes` bytes, every byte below 0x80.
bool is_valid_request_id(std::string_view id, std::size_t max_bytes);

// Positions of the elements of `entries` whose "requestId" is a string equal to `id`.
std::vector<std::size_t> find_entry_indices(const Json& entries, std::string_view id);
// Whether a string element of `revoked` equals `id`.
bool revoked_contains(const Json& revoked, std::string_view id);

// Builds the index of the history's request ids that a drink checks its id against, ahead of the
// first drink: the walk over every stored id (most of a second at the history's bound on a busy
// machine) runs outside DRINK_HISTORY_LOCK; the index is put in place under it, caught up with the
// days changed meanwhile, unless a drink has built one first.
void prepare_repeat_index(const std::shared_ptr<Store>& store);

// Adds one drink to the day of `at` under the stored request id. Error answers are finished
// texts in the current language (or the store facility's text when the file cannot be opened).
std::expected<DrinkRecordResult, std::string> record_drink_entry(StoreRegistry& stores, std::uint64_t amount,
                                                                 std::string_view request_id,
                                                                 std::string_view drink_type, const LocalDateTime& at);

// A drink answered from a notification: "water", now.
std::expected<DrinkRecordResult, std::string> record_notification_drink(StoreRegistry& stores, const Clock& clock,
                                                                        std::uint64_t amount,
                                                                        std::string_view request_id);

// Takes the drink stored under `request_id` out of day `date`.
std::expected<UndoResult, std::string> undo_drink_entry(StoreRegistry& stores, std::string_view date,
                                                        std::string_view request_id);

// Command `record_drink` {amount, requestId, drinkType?}: the caller's id is stored as
// "manual:" + id; a missing or empty type is "water".
std::expected<OrderedJson, std::string> record_drink(StoreRegistry& stores, const Clock& clock, std::uint64_t amount,
                                                     std::string_view request_id,
                                                     std::optional<std::string_view> drink_type);

// Command `undo_drink` {date, requestId}: the id exactly as stored.
std::expected<OrderedJson, std::string> undo_drink(StoreRegistry& stores, std::string_view date,
                                                   std::string_view request_id);

}  // namespace zavo
