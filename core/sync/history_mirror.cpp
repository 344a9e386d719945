/*
 * Keeps a drink history as one compact JSON text, with the place of each day's member in it and a
 * count of the request ids, so that a few changed days can be spliced in without writing the whole
 * history again. The text is built in one go or in slices under the store's lock, and later
 * brought up to date by removing the old ids of each changed day, counting the new ones and
 * splicing the new member texts. The day list stays in byte order of the keys, which the binary
 * searches and merging walks rely on. Builds and catch-ups clear the valid flag first and set it
 * last, so an exception leaves the mirror marked unusable.
 */
#include "core/sync/history_mirror.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "core/app/localization.hpp"
#include "core/backup/history_commit.hpp"
#include "core/base/atomic_file.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {
namespace {

std::string error_of(std::string_view key) { return std::string(tr(key)); }

// The days one step of build_mirror_in_slices writes under the store's lock.
constexpr std::size_t kMirrorSliceDays = 256;

// The value of a mirrored day, read back from its text.
Json mirrored_value(const HistoryMirror& mirror, const HistoryMirror::Day& day) {
  // A day's slice of the text is a bare member such as "a":5, which is no JSON document by itself;
  // the added braces make it an object of one member that can be parsed.
  std::string member;
  member.reserve(day.size + 2);
  member.push_back('{');
  member.append(mirror.text, day.begin, day.size);
  member.push_back('}');
  auto parsed = parse_json(member);
  if (!parsed || !parsed->is_object() || parsed->size() != 1) {
    // Reached when a day's begin and size no longer frame exactly one member. In catch_up_mirror
    // the exception passes through while the mirror is still marked invalid.
    throw std::runtime_error("the kept history text is damaged");
  }
  return std::move(parsed->begin().value());
}

}  // namespace

// Writes the key, a colon and the value with no comma before or after, because the callers place
// the separators and record the member's size without them.
void append_member(std::string& out, const std::string& key, const Json& value) {
  append_compact_text(out, key);
  out.push_back(':');
  append_compact_json(out, value);
}

// Writes the member for the edited day without building that day. When no entry is dropped and
// old_text has the expected head and tail, the stored entries are copied as bytes and only the
// appended ones are serialized; otherwise both objects are walked. old_text must not view into
// out, whose buffer can move as it grows.
void append_edited_member(std::string& out, const std::string& key, const Json& day, const DayEdit& edit,
                          std::string_view old_text) {
  const auto& stored = day.get_ref<const Json::object_t&>();
  const auto& members = edit.members.get_ref<const Json::object_t&>();
  auto old = stored.begin();
  auto now = members.begin();
  bool first = true;
  const std::size_t start = out.size();
  out.reserve(start + old_text.size() + 512);
  append_compact_text(out, key);
  out += ":{";
  if (edit.dropped.empty() && old != stored.end() && old->first == "entries" && now != members.end() &&
      now->first == "entries" && old->second.is_array()) {
    out += "\"entries\":[";
    const std::size_t head = out.size() - start;
    // The exact bytes that must follow the stored entries in old_text: the closing bracket, the
    // other stored members with their old values, and the closing brace. Finding them at the end
    // shows where the entries stop without parsing.
    std::string rest = "]";
    for (auto member = std::next(old); member != stored.end(); ++member) {
      rest.push_back(',');
      append_compact_text(rest, member->first);
      rest.push_back(':');
      append_compact_json(rest, member->second);
    }
    rest.push_back('}');
    // The length test keeps head and tail from overlapping; without it a short text could match
    // both and end - head would wrap around.
    if (old_text.size() >= head + rest.size() && old_text.starts_with(std::string_view(out).substr(start)) &&
        old_text.ends_with(rest)) {
      const std::size_t end = old_text.size() - rest.size();  // the entries' closing bracket
      out.append(old_text.substr(head, end - head));
      // With no stored entries, end equals head, and the first appended entry must go in without a
      // leading comma.
      bool empty = end == head;
      for (const auto& value : now->second.get_ref<const Json::array_t&>()) {
        if (!empty) out.push_back(',');
        empty = false;
        append_compact_json(out, value);
      }
      out.push_back(']');
      first = false;
      ++old;
      ++now;
    } else {
      // Takes back the opening of the entries, so that the walk below starts right after the brace
      // with first still true.
      out.resize(out.size() - std::string_view("\"entries\":[").size());
    }
  }
  auto name = [&](const std::string& text) {
    if (!first) out.push_back(',');
    first = false;
    append_compact_text(out, text);
    out.push_back(':');
  };
  // Both objects' members are in byte order of their names: one walk over them together.
  while (old != stored.end() || now != members.end()) {
    // A stored member the edit doesn't name keeps its value. On equal names the edit's value is
    // written and the stored one is skipped.
    if (now == members.end() || (old != stored.end() && old->first < now->first)) {
      name(old->first);
      append_compact_json(out, old->second);
      ++old;
      continue;
    }
    const bool replaces = old != stored.end() && old->first == now->first;
    name(now->first);
    // The edit's entries are additions, not a replacement: the stored ones that aren't dropped
    // come first in their old order, then the appended ones. The single pass over the dropped
    // indices needs them ascending.
    if (now->first == "entries" && replaces) {
      out.push_back('[');
      bool first_entry = true;
      auto entry = [&](const Json& value) {
        if (!first_entry) out.push_back(',');
        first_entry = false;
        append_compact_json(out, value);
      };
      const auto& old_entries = old->second.get_ref<const Json::array_t&>();
      auto dropped = edit.dropped.begin();
      for (std::size_t i = 0; i < old_entries.size(); ++i) {
        if (dropped != edit.dropped.end() && *dropped == i) {
          ++dropped;
          continue;
        }
        entry(old_entries[i]);
      }
      for (const auto& value : now->second.get_ref<const Json::array_t&>()) entry(value);
      out.push_back(']');
    } else {
      append_compact_json(out, now->second);
    }
    if (replaces) ++old;
    ++now;
  }
  out.push_back('}');
}

// Finds a day by binary search, or gives null when the mirror lacks it. The pointer goes into the
// day vector, so a later splice or build can invalidate it.
HistoryMirror::Day* mirrored_day(HistoryMirror& mirror, std::string_view key) {
  const auto day = std::lower_bound(mirror.days.begin(), mirror.days.end(), key,
                                    [](const HistoryMirror::Day& d, std::string_view k) { return d.key < k; });
  return day == mirror.days.end() || day->key != key ? nullptr : &*day;
}

void build_mirror(HistoryMirror& mirror, const std::shared_ptr<Store>& store, const std::filesystem::path& path,
                  const Json& history, std::uint64_t generation) {
  mirror.valid = false;
  mirror.text.clear();
  mirror.days.clear();
  mirror.ids = request_ids_of(history);
  mirror.text.push_back('{');
  for (const auto& [key, value] : history.items()) {
    // A size above 1 means a member already follows the opening brace, so a comma is due.
    if (mirror.text.size() > 1) mirror.text.push_back(',');
    const std::size_t begin = mirror.text.size();
    append_member(mirror.text, key, value);
    mirror.days.push_back({key, begin, mirror.text.size() - begin});
  }
  mirror.text.push_back('}');
  mirror.store = store;
  mirror.path = path;
  mirror.generation = generation;
  mirror.valid = true;
}

// Builds the same mirror as build_mirror but gives up the store's lock between slices, so the
// history may change midway. A history of 600 days takes three slices, of 256, 256 and 88 days,
// with two pauses.
void build_mirror_in_slices(HistoryMirror& mirror, const std::shared_ptr<Store>& store,
                            const std::filesystem::path& path) {
  mirror.valid = false;
  mirror.text.clear();
  mirror.days.clear();
  mirror.ids.clear();
  mirror.text.push_back('{');
  std::optional<std::string> after;  // the last day written
  std::optional<std::uint64_t> first_generation;
  try {
    for (bool done = false; !done;) {
      done = store->visit_versioned([&](const Json& cache, std::uint64_t generation) {
        if (!first_generation) first_generation = generation;
        const auto& days = history_object(cache).get_ref<const Json::object_t&>();
        // Resumes by key, not by a kept iterator, which a writer could invalidate between slices.
        // If the last day written has gone meanwhile, upper_bound still lands on the next one.
        auto day = after ? days.upper_bound(*after) : days.begin();
        for (std::size_t n = 0; day != days.end() && n < kMirrorSliceDays; ++day, ++n) {
          count_day_ids(mirror.ids, day->second);
          if (mirror.text.size() > 1) mirror.text.push_back(',');
          const std::size_t begin = mirror.text.size();
          append_member(mirror.text, day->first, day->second);
          mirror.days.push_back({day->first, begin, mirror.text.size() - begin});
          after = day->first;
        }
        return day == days.end();
      });
      // A pause between slices, so that a writer waiting for the store's lock takes it now
      // rather than after the whole build (the lock does not hand itself over).
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (const std::exception&) {
    // The text and ids may be half built here; the flag cleared at the start stays false.
    return;
  }
  mirror.text.push_back('}');
  mirror.store = store;
  mirror.path = path;
  // Later slices may have seen newer generations, so the oldest one is recorded: changes made
  // after it can be missing from the text. Catching up on a day that is already current does no
  // harm, since its ids are uncounted from the mirrored text before they are counted again.
  mirror.generation = *first_generation;
  mirror.valid = true;
}

// Replaces, inserts or removes the overridden days in the text and the day list. It leaves the
// ids, generation and valid flag alone, so the caller has to bring those in line.
void splice_days(HistoryMirror& mirror, const DayOverrides& overrides) {
  if (overrides.empty()) return;
  auto& days = mirror.days;
  std::string& text = mirror.text;
  auto by_key = [](const HistoryMirror::Day& day, std::string_view key) { return day.key < key; };
  // The days from the first override to the last are written anew, in a buffer of their own;
  // those before keep their place, those after keep their text and move as one block.
  const auto first = std::lower_bound(days.begin(), days.end(), overrides.begin()->first, by_key);
  auto after = std::lower_bound(first, days.end(), std::prev(overrides.end())->first, by_key);
  // Steps past the last overridden day when the mirror holds it, so its old text falls in the
  // rewritten range and isn't kept beside the new one.
  if (after != days.end() && after->key == std::prev(overrides.end())->first) ++after;
  const std::size_t index = static_cast<std::size_t>(first - days.begin());
  const std::size_t index_after = static_cast<std::size_t>(after - days.begin());

  std::string middle;
  std::vector<HistoryMirror::Day> middle_days;
  middle_days.reserve(index_after - index + overrides.size());
  auto put = [&](std::string_view key, std::string_view member, const KnownDay& known) {
    if (!middle.empty()) middle.push_back(',');
    middle_days.push_back({std::string(key), middle.size(), member.size(), known});
    middle += member;
  };
  // An override without a text takes its day out.
  auto put_override = [&](const DayOverrides::value_type& day) {
    if (day.second.text != nullptr) put(day.first, *day.second.text, day.second.known);
  };
  // Both lists are in byte order of their keys: one pass over them together.
  auto next = overrides.begin();
  // Overrides with keys between two mirrored days are inserted on the way. Mirrored days without
  // an override are copied with what is known of them, while an overridden day takes the
  // override's knowledge.
  for (auto day = first; day != after; ++day) {
    for (; next != overrides.end() && next->first < day->key; ++next) put_override(*next);
    if (next != overrides.end() && next->first == day->key) {
      put_override(*next++);
    } else {
      put(day->key, std::string_view(text).substr(day->begin, day->size), day->known);
    }
  }
  for (; next != overrides.end(); ++next) put_override(*next);

  // '{', then the members before, the new ones and those after, each group joined to the next by
  // a comma, then '}'.
  const std::size_t keep = index == 0 ? 1 : days[index - 1].begin + days[index - 1].size;
  const bool has_before = keep > 1;
  const std::size_t tail_from = index_after < days.size() ? days[index_after].begin : text.size() - 1;
  const std::size_t tail_size = text.size() - 1 - tail_from;
  const std::size_t middle_at = keep + (has_before && !middle.empty() ? 1 : 0);
  const std::size_t tail_at = middle_at + middle.size() + ((has_before || !middle.empty()) && tail_size > 0 ? 1 : 0);
  const std::size_t size = tail_at + tail_size + 1;
  if (size > text.capacity()) {
    // A new text with a little room to grow: a string's own growth would double its room each
    // time, and a long history's text is megabytes.
    std::string grown;
    grown.reserve(size + size / 8);
    grown.append(text, 0, keep);
    // Filling with commas puts the separators in place already; the copies below cover everything
    // else but the final brace.
    grown.resize(size, ',');
    std::copy(middle.begin(), middle.end(), grown.begin() + static_cast<std::ptrdiff_t>(middle_at));
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(tail_from), tail_size,
                grown.begin() + static_cast<std::ptrdiff_t>(tail_at));
    text.swap(grown);
  } else {
    // In place: the members after move as one block (overlapping ranges), then the new ones go in
    // between.
    if (size > text.size()) text.resize(size);
    std::memmove(text.data() + tail_at, text.data() + tail_from, tail_size);
    text.resize(size);
    if (middle_at > keep) text[keep] = ',';
    std::copy(middle.begin(), middle.end(), text.begin() + static_cast<std::ptrdiff_t>(middle_at));
    if (tail_at > middle_at + middle.size()) text[middle_at + middle.size()] = ',';
  }
  text.back() = '}';

  // Days after the range shift with their block, and the new ones turn from offsets in the buffer
  // into offsets in the text. Days before it keep theirs.
  for (auto day = after; day != days.end(); ++day) day->begin = day->begin - tail_from + tail_at;
  for (auto& day : middle_days) day.begin += middle_at;
  days.erase(first, after);
  days.insert(days.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(middle_days.begin()),
              std::make_move_iterator(middle_days.end()));
}

// Brings a mirror built earlier to the given generation, rewriting only the changed days. Each key
// should be listed once: the old text stays in place until the splice, so a repeated key would
// have its ids uncounted and counted twice.
void catch_up_mirror(HistoryMirror& mirror, const Json& history, const std::vector<std::string>& changed,
                     std::uint64_t generation) {
  mirror.valid = false;
  DayOverrides overrides;
  std::vector<std::string> texts;
  texts.reserve(changed.size());  // `overrides` points into it
  for (const auto& key : changed) {
    const auto was = std::lower_bound(mirror.days.begin(), mirror.days.end(), key,
                                      [](const HistoryMirror::Day& day, const std::string& k) { return day.key < k; });
    // The day's former ids are read from the mirrored text, since the history passed in holds only
    // the new value.
    if (was != mirror.days.end() && was->key == key) uncount_day_ids(mirror.ids, mirrored_value(mirror, *was));
    const auto now = history.find(key);
    const Json* value = now == history.end() ? nullptr : &*now;
    if (value == nullptr) {
      // The day has left the history: an override without a text makes the splice remove it.
      overrides.emplace(key, DayOverride{});
      continue;
    }
    count_day_ids(mirror.ids, *value);
    append_member(texts.emplace_back(), key, *value);
    // The empty knowledge drops what an earlier merge had noted of the day, which held only for
    // its former value.
    overrides.emplace(key, DayOverride{&texts.back(), {}});
  }
  splice_days(mirror, overrides);
  mirror.generation = generation;
  mirror.valid = true;
}

bool file_equals(const std::filesystem::path& path, std::string_view text) {
  FileMatcher file(path);
  // The size is compared first, so a file of another length is turned down before its content is
  // matched.
  return file.size() == std::optional<std::uint64_t>(text.size()) && file.take(text) && file.at_end();
}

// Accepts the file when its bytes equal the mirror's text, which spares parsing it; this relies on
// the mirror standing for the same history as cache. Other bytes are parsed and compared by value,
// so a file that differs only in spacing still passes.
std::expected<void, std::string> check_file_holds(const std::expected<std::optional<std::string>, std::string>& read,
                                                  const Json& cache, const HistoryMirror& mirror) {
  if (!read) return std::unexpected(read.error());
  const std::optional<std::string>& bytes = *read;
  if (!bytes) {
    // A read that succeeded but brought no text agrees only with an empty cache.
    if (!cache.empty()) return std::unexpected(error_of("err.local_changed"));
    return {};
  }
  if (*bytes == mirror.text) return {};
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return std::unexpected(error_of("err.local_parse_failed"));
  if (!same_json_value(*parsed, cache)) return std::unexpected(error_of("err.local_changed"));
  return {};
}

}  // namespace zavo
