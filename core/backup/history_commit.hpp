#pragma once
// Putting a whole file on disk for the backup paths: write_file_atomically (a uniquely named
// temporary file beside the target, flushed, renamed over it, folder flushed) and
// add_planned_days (new days added to "drink_history_store.json" when it
// still holds the store's history).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/backup_document.hpp"
#include "core/backup/import_plan.hpp"
#include "core/base/json.hpp"
#include "core/base/poisonable_mutex.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"

namespace zavo {

// One process-wide counter from 1; each call hands out the value before an atomic add of 1.
// Import tokens and the temporary names below draw from it.
std::uint64_t next_backup_sequence();

// The temporary name of attempt `n` for `target`: the stores' own ".<name>.tmp-<pid>-<n>", so
// the start-up clean-up removes what an interrupted import, restore or sync merge left.
std::string backup_temp_name(const std::filesystem::path& target, std::uint64_t n);

// Same path: the same root and the same names (letter case included), ignoring repeated and
// trailing separators and "." components; ".." is compared as a name, not resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes `bytes` to `target` atomically: the target holds its old content or the whole new one
// at every moment, and no temporary file outlives the call. At most 32 temporary names are
// tried. Failure: a message in the current language ("err.invalid_file_location",
// "err.mkdir_failed", "err.temp_create_failed", "err.temp_unique_failed",
// "err.write_replace_failed", "err.replace_failed").
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The bytes of the history file at `path`; nothing when there is no file. Failure:
// "err.local_read_failed" with the system's description of the cause.
std::expected<std::optional<std::string>, std::string> read_history_file(const std::filesystem::path& path);

// Equality of stored values: objects as maps, arrays in order, numbers only in the same form
// (1 and 1.0 differ; an integer equals the same integer whatever its sign type).
bool same_json_value(const Json& a, const Json& b);

// The size of the history's compact text when the store's file holds exactly the text its save
// writes for its object now (compared as the file is read); nothing otherwise.
std::optional<std::uint64_t> saved_history_text_bytes(Store& store);

// Adds the days `plan` names (planned by plan_against_store on the store's object while the
// caller held `history_lock`, DRINK_HISTORY_LOCK, and `updating`, the store's lock_updates()) to
// the drink history store and its file, provided the file still holds the store's object: byte for
// byte the text its save writes, or (a file an earlier version wrote indented) the same values,
// numbers in their written form; a missing file holds the empty history. The days are set in steps
// of at most kHistoryStepEntries drinks (a day is never split) and the store writes its whole file
// from its own kept text once at the end (no copy of the history). Between steps, when a writer
// waits for DRINK_HISTORY_LOCK, both locks are left and it goes first: its save writes the whole
// days set so far with its own change, so a drink recorded meanwhile waits for one step, not for
// the import. When the history changed meanwhile, the days not yet added are planned again (a day
// now stored is skipped, one that no longer fits is left out and named). `plan` is left telling
// what was added. A kill leaves the old history, the history with some whole days added (a later
// import adds the rest) or with all of them; never part of a day. A failure takes back the days not
// yet on disk (the history is as its file holds it) and answers the error; days a writer's save
// wrote stay. The locks are held again on return, except when DRINK_HISTORY_LOCK could not be taken
// again. Failure: a message in the current language ("err.local_read_failed",
// "err.local_parse_failed", "err.local_changed", "err.save_failed", "err.store_unavailable"), or
// plan_import_days's error when the days left no longer plan.
std::expected<void, std::string> add_planned_days(Store& store, const DayMap& incoming, ImportPlan& plan,
                                                  std::optional<PoisonableMutex::Guard>& history_lock,
                                                  std::unique_lock<std::recursive_mutex>& updating);

}  // namespace zavo
