#pragma once
// Putting a whole file on disk for the backup paths: write_file_atomically (a uniquely named
// temporary file beside the target, flushed, renamed over it, folder flushed) and
// commit_drink_history_file (compare-and-replace of "drink_history_store.json").
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/backup/backup_document.hpp"
#include "core/base/json.hpp"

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

// Compact form of a committed history: no whitespace, keys in byte order, no final line break.
std::string compact_history_text(const DayMap& days);

// Replaces the history file at `path` by `merged`, provided the file still holds `base`
// (a missing file holds the empty map). Callers hold DRINK_HISTORY_LOCK from reading the store
// for their plan until they have set the added days in the store; their plan keeps `merged`
// inside the history's bound (plan_import_days). Failure: a message in the current language
// ("err.local_read_failed", "err.local_parse_failed", "err.local_changed", or one of
// write_file_atomically); nothing is written then.
std::expected<void, std::string> commit_drink_history_file(const std::filesystem::path& path, const DayMap& base,
                                                           const DayMap& merged);

}  // namespace zavo
