/*
 * Puts backup data on disk: whole files through an atomic replace, and planned import days through
 * the drink history store. A file write draws temporary names from a process-wide sequence and
 * turns the failing stage into a translated message. An import first checks that the history file
 * matches the store in memory, by generation or else by parsed values. It then sets days in
 * weighted steps, gives way to waiting writers between steps and saves at the end. The caller must
 * already hold the history lock and the store's update lock, because the loop releases and retakes
 * both.
 */
#include "core/backup/history_commit.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "core/app/localization.hpp"
#include "core/base/atomic_file.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {
namespace {

constexpr int kTempAttempts = 32;

std::atomic<std::uint64_t> backup_sequence{1};

std::unexpected<std::string> fail(std::string_view key) { return std::unexpected(std::string(tr(key))); }
std::unexpected<std::string> fail_with(std::string_view key, std::string_view error) {
  return std::unexpected(format_message(tr(key), {{"error", error}}));
}

// Root and names of a path, "." components and empty names dropped.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  // The root is one element of its own, present even when empty, so "/a/b" gives "|/", "a", "b"
  // and "a/b" gives "|", "a", "b": an absolute path never equals a relative one.
  out.push_back(path.root_name().native() + "|" + path.root_directory().native());
  for (const auto& part : path.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    out.push_back(name);
  }
  return out;
}

}  // namespace

std::uint64_t next_backup_sequence() { return backup_sequence.fetch_add(1); }

std::string backup_temp_name(const std::filesystem::path& target, std::uint64_t n) {
  return atomic_temp_name(target, n);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  // Both tests are needed: "a/" has a component but an empty filename, while "." has a filename
  // but no component left beyond the root element.
  if (target.empty() || target.filename().empty() || components(target).size() < 2) {
    return fail("err.invalid_file_location");
  }
  AtomicWriteOptions options;
  options.max_attempts = kTempAttempts;
  // Each attempt draws a new number, so a name that is already taken is not tried again.
  options.temp_path = [&target](const std::filesystem::path& folder) -> std::optional<std::filesystem::path> {
    return folder / backup_temp_name(target, next_backup_sequence());
  };
  auto written = write_file_atomic_detailed(target, bytes, options);
  if (written) return {};
  const AtomicWriteError& error = written.error();
  // The translated texts take `cause`, the system's own words, because `message` already carries
  // an English sentence with paths.
  switch (error.stage) {
    case AtomicWriteStage::Location:
      return fail("err.invalid_file_location");
    case AtomicWriteStage::Folder:
      return fail_with("err.mkdir_failed", error.cause);
    case AtomicWriteStage::TempCreate:
      return fail_with("err.temp_create_failed", error.cause);
    case AtomicWriteStage::TempUnique:
      return fail("err.temp_unique_failed");
    case AtomicWriteStage::Write:
      return fail_with("err.write_replace_failed", error.cause);
    case AtomicWriteStage::Rename:
      return fail_with("err.replace_failed", error.cause);
  }
  return fail_with("err.replace_failed", error.message);
}

bool same_json_value(const Json& a, const Json& b) {
  // Integers come before the type check because the library stores signed and unsigned ones as
  // different types: a 5 set from a signed integer must equal the 5 parsed from the file.
  if (a.is_number_integer() && b.is_number_integer()) {
    const bool a_negative = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    const bool b_negative = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    // Without this test, -1 read as unsigned would equal 18446744073709551615.
    if (a_negative != b_negative) return false;
    return a_negative ? a.get<std::int64_t>() == b.get<std::int64_t>()
                      : a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  // The library's own == takes 1 and 1.0 as equal. Containers are walked by this function so that
  // the stricter rule also holds for nested values.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    const auto& x = a.get_ref<const Json::object_t&>();
    const auto& y = b.get_ref<const Json::object_t&>();
    if (x.size() != y.size()) return false;
    // Members are paired by position, which relies on objects keeping their keys sorted; the equal
    // sizes keep `j` in range.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !same_json_value(i->second, j->second)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json_value(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

std::expected<std::optional<std::string>, std::string> read_history_file(const std::filesystem::path& path) {
  auto read = read_whole_file(path);
  if (!read) return fail_with("err.local_read_failed", std::strerror(read.error().error));
  return std::move(*read);
}

std::optional<std::uint64_t> saved_history_text_bytes(Store& store) {
  const auto saved_as = store.generation_if_file_saved();
  if (!saved_as || *saved_as != store.generation()) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(store.path(), ec);
  // Without a size, plan_import_days counts the text itself, so a failure here costs time but does
  // not stop the plan.
  if (ec) return std::nullopt;
  return size;
}

namespace {

// Whether the history file holds the store's object (see add_planned_days).
std::expected<void, std::string> check_file_holds_store(Store& store) {
  // Matching generations settle the question without reading and parsing the whole file.
  const auto saved_as = store.generation_if_file_saved();
  if (saved_as && *saved_as == store.generation()) return {};
  // Not the store's own text: a file an earlier version wrote, or one changed behind the store.
  auto content = read_history_file(store.path());
  if (!content) return std::unexpected(content.error());
  if (!*content) {
    if (store.visit([](const Json& data) { return data.empty(); })) return {};
    return fail("err.local_changed");
  }
  // The store writes no byte-order mark; a file that starts with one is not its file.
  if ((*content)->starts_with("\xEF\xBB\xBF")) return fail("err.local_parse_failed");
  auto parsed = parse_json(**content);
  // Frees the raw text before the comparison, so that it is not held beside both the parsed values
  // and the store's.
  content->reset();
  if (!parsed || !parsed->is_object()) return fail("err.local_parse_failed");
  if (!store.visit([&](const Json& data) { return same_json_value(*parsed, data); })) return fail("err.local_changed");
  return {};
}

}  // namespace

namespace {

// A day's drinks and undone ids, at least 1: what one step of a long write counts.
std::size_t day_weight(const Json& day) {
  std::size_t n = 0;
  if (const Json* entries = json_member(day, "entries"); entries != nullptr && entries->is_array()) {
    n += entries->size();
  }
  if (const Json* revoked = json_member(day, "revokedRequestIds"); revoked != nullptr && revoked->is_array()) {
    n += revoked->size();
  }
  // A day with neither list still counts 1, so a long run of such days fills a step and lets
  // writers in.
  return std::max<std::size_t>(n, 1);
}

}  // namespace

// The locks come by reference because they are released and retaken here. `incoming` must stay
// unchanged throughout: the work list holds only keys that are looked up in it.
std::expected<void, std::string> add_planned_days(Store& store, const DayMap& incoming, ImportPlan& plan,
                                                  std::optional<PoisonableMutex::Guard>& history_lock,
                                                  std::unique_lock<std::recursive_mutex>& updating) {
  if (plan.added.empty()) return {};
  if (auto holds = check_file_holds_store(store); !holds) return holds;
  // The plan's lists are moved out here and filled again only on success.
  std::vector<std::string> todo = std::move(plan.added);
  std::size_t next = 0;
  std::uint64_t skipped = plan.skipped_days;
  std::vector<RefusedDay> refused = std::move(plan.refused_days);
  // The days set so far, in order; the first `on_disk` of them are known to be in the file.
  std::vector<std::string> added;
  std::uint64_t amount = 0;
  std::size_t on_disk = 0;
  // With five days added and three on disk, this removes the last two from memory. A second call
  // finds nothing more to remove.
  const auto take_back = [&] {
    for (std::size_t i = on_disk; i < added.size(); ++i) store.remove(added[i]);
    added.resize(on_disk);
  };
  std::expected<void, std::string> saved;
  try {
    while (next < todo.size()) {
      std::size_t weight = 0;
      while (next < todo.size()) {
        const Json& day = incoming.at(todo[next]);
        const std::size_t size = day_weight(day);
        // The `weight > 0` test lets a day larger than a whole step go in alone; without it the
        // loop would never get past that day. If a step were 100, days of 60, 30 and 20 would make
        // one step of 90 and leave the 20 for the next.
        if (weight > 0 && weight + size > kHistoryStepEntries) break;
        if (auto done = store.set(todo[next], day); !done) {
          take_back();
          return fail_with("err.save_failed", done.error());
        }
        added.push_back(todo[next]);
        amount += history_day_total(day).value_or(0);
        weight += size;
        ++next;
      }
      if (next == todo.size() || DRINK_HISTORY_LOCK.waiting() == 0) continue;
      // A writer waits: it goes first. The days set so far are whole; its save writes them too.
      const std::uint64_t left_at = store.generation();
      updating.unlock();
      history_lock.reset();
      let_waiting_history_writers_go_first();
      // Retaken in the order history lock, then update lock, as prepare_import_preview takes them.
      auto again = DRINK_HISTORY_LOCK.lock();
      if (!again) return fail("err.store_unavailable");
      history_lock.emplace(std::move(*again));
      updating.lock();
      if (store.generation() == left_at) continue;
      // The file now matches memory, so the days added so far must no longer be taken back if a
      // later step fails.
      if (const auto saved_as = store.generation_if_file_saved(); saved_as && *saved_as == store.generation()) {
        on_disk = added.size();
      }
      // The history changed meanwhile: what is left is planned against it as it is now.
      auto replanned = plan_against_store(store, incoming);
      if (!replanned) {
        // The import ends here, but the days already set are whole, so they are saved and kept;
        // they are removed only if that save fails.
        if (auto kept = store.save(); !kept) take_back();
        return std::unexpected(std::move(replanned.error()));
      }
      // A day added here and taken out meanwhile (by the user) stays out.
      const std::set<std::string, std::less<>> ours(added.begin(), added.end());
      // The new plan sees such a day as missing and would add it again.
      std::erase_if(replanned->added, [&](const std::string& key) { return ours.contains(key); });
      // The new plan also counts this import's own days as skipped: 10 skipped with 4 added here
      // leaves 6. The comparison keeps the unsigned subtraction from wrapping.
      skipped = replanned->skipped_days > added.size() ? replanned->skipped_days - added.size() : 0;
      refused = std::move(replanned->refused_days);
      todo = std::move(replanned->added);
      next = 0;
    }
    saved = store.save();
  } catch (...) {
    // An exception from the clean-up is swallowed so that the original one is rethrown.
    try {
      take_back();
    } catch (...) {
    }
    throw;
  }
  if (!saved) {
    // Memory goes back to what the file still holds, without saving again.
    take_back();
    return fail_with("err.save_failed", saved.error());
  }
  plan.imported_days = added.size();
  plan.imported_amount = amount;
  plan.skipped_days = skipped;
  plan.refused_days = std::move(refused);
  plan.added = std::move(added);
  return {};
}

}  // namespace zavo
