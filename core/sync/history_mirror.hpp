#pragma once
// The kept text copy of the drink history (`HistoryMirror`) that the merge of another device's
// days checks the file against and writes the merged history from, and its upkeep.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/store/store.hpp"
#include "core/sync/day_merge.hpp"

namespace zavo {

// The member `"key":value` of a history's compact text.
void append_member(std::string& out, const std::string& key, const Json& value);

// The member `"key":value` of a stored day object after `edit`: what append_member writes for
// edited_copy(day, edit), written from the day and the edit without making the new value.
// `old_text` is the day's member as append_member wrote it (empty when not known): when the
// entries come first in the day and none is taken out, the text of the entries is kept as it is
// (found from its known start and the known text of the members after it).
void append_edited_member(std::string& out, const std::string& key, const Json& day, const DayEdit& edit,
                          std::string_view old_text);

// The compact text of the history, where each day lies in it, and every request id it holds
// (with the number of days holding it): the next merge checks the file against this text, copies
// the unchanged days from it and looks ids up in the index, instead of walking and writing the
// whole history again. It describes the store's object at `generation`. A change of the object by
// anyone (a recording, a page, an import) is caught up day by day from the store's list of keys
// changed since that count: the day's text is written anew and its old ids (read back from its
// old text) leave the index as its new ones join. When the store cannot list them (a clear, a
// reload, another store instance), the mirror is built afresh from the whole object. The file is
// never trusted: its bytes are compared with the text, or with the store's own save text, every
// time. Guarded by DRINK_HISTORY_LOCK.
struct HistoryMirror {
  struct Day {
    std::string key;
    std::size_t begin = 0;  // the member `"key":value` in text
    std::size_t size = 0;
    // What a merge found of the day as the text holds it (a day it wrote or judged); nothing
    // for a day written by anyone else.
    KnownDay known;
  };
  std::weak_ptr<const Store> store;
  std::filesystem::path path;
  std::uint64_t generation = 0;
  bool valid = false;
  std::string text;
  std::vector<Day> days;  // in key order
  IdCounts ids;
};

// The mirrored day of `key`, if any.
HistoryMirror::Day* mirrored_day(HistoryMirror& mirror, std::string_view key);

// The mirror of `history` (the store's object at `generation`).
void build_mirror(HistoryMirror& mirror, const std::shared_ptr<Store>& store, const std::filesystem::path& path,
                  const Json& history, std::uint64_t generation);

// Builds the mirror of the store's history a slice of days at a time, each slice under the
// store's lock alone, so that neither the store's other users nor the history's writers (a drink
// recorded meanwhile) wait for the text of a long history. The mirror's change count is the
// one the first slice was read at: the days changed after it (a slice already written or not)
// are caught up from there by the merge, as after any other write. Leaves the mirror unusable
// when the JSON writer fails; the merge then builds it under its locks as before.
void build_mirror_in_slices(HistoryMirror& mirror, const std::shared_ptr<Store>& store,
                            const std::filesystem::path& path);

// New member texts (`"key":value`) of days over the mirrored ones, in byte order of their keys;
// a null text takes the day out.
struct DayOverride {
  const std::string* text = nullptr;
  KnownDay known;
};
using DayOverrides = std::map<std::string_view, DayOverride>;

// Puts `overrides` into the mirrored text in place (compact, keys in byte order): the days
// before the first of them keep their text and place, the days from the first to the last of
// them are written anew in a buffer of their own, and the days after the last keep their text and
// move as one block. So a merge costs the text of the days it spans, wherever they lie, and the
// text takes no more room than it holds and a little more (a batch of older days merged after
// newer ones does not copy the newer ones again). Leaves the mirror's validity to the caller.
void splice_days(HistoryMirror& mirror, const DayOverrides& overrides);

// Brings the mirror from its change count to `generation`, the days `changed` being the only
// ones that differ (their values in `history` now, or gone).
void catch_up_mirror(HistoryMirror& mirror, const Json& history, const std::vector<std::string>& changed,
                     std::uint64_t generation);

// Whether the file holds exactly `text`, compared piece by piece as it is read (no copy of a
// large file). Any failure to read answers false: the caller then reads the file in full.
bool file_equals(const std::filesystem::path& path, std::string_view text);

// Whether the file's bytes hold exactly the history `cache` (mirrored in `mirror`). Byte-equal to
// the mirror's compact text holds it; anything else is parsed and compared.
std::expected<void, std::string> check_file_holds(const std::expected<std::optional<std::string>, std::string>& read,
                                                  const Json& cache, const HistoryMirror& mirror);

}  // namespace zavo
