#include "core/sync/sync_merge.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/backup/history_commit.hpp"
#include "core/base/log.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/sync/day_merge.hpp"
#include "core/sync/history_mirror.hpp"

namespace zavo {
namespace {

std::string error_of(std::string_view key) { return std::string(tr(key)); }

HistoryMirror g_mirror;
// Guards g_mirror. A merge holds it throughout, taking it before DRINK_HISTORY_LOCK: the kept
// text is first built without that lock (see build_mirror_in_slices).
std::mutex g_mirror_mutex;

// What the command takes from the day merge besides its outcome, made while each merged day is
// fresh in the cache.
struct ForStore {
  // The ids the merged days hold that the history did not: a merged day keeps every id it held
  // (an undone entry's id moves to its undone ids), so these are all its ids change by.
  RequestIds gained;
  std::vector<Store::CheckedValue> values;  // each changed day's new value, in place of `merged`
  std::vector<Store::CheckedEdit> edits;    // or the edit that makes it
  struct Text {
    std::string text;               // the compact member `"key":value`
    std::uint64_t entries_sum = 0;  // the day passed the rules; this is the sum of its entries
    std::uint64_t added = 0;        // the day's part of the counts
    std::uint64_t revoked = 0;
  };
  std::map<std::string, Text, std::less<>> texts;  // and its text
  // The mirror of the history merged into, at its change count: the days' texts, and which of
  // them passed the rules already. A day the merge judges and leaves as it is is marked there.
  HistoryMirror* mirror = nullptr;
};

// The day merge of a validated batch over `history` (a JSON object) with `held` counting every
// request id it holds (left as it is). Only `merged` of the outcome is filled, or `for_store`
// when given; a day the store would refuse is rejected there. A remote undo of a drink another
// local day holds is moved to that day (`move_undos`, once).
MergeOutcome merge_with_ids(const Json& history, const std::vector<SyncDay>& days, std::uint64_t fallback_goal,
                            const IdCounts& held, ForStore* for_store = nullptr, bool move_undos = true) {
  MergeOutcome outcome;
  // The history's compact text as the merged days change it: a day that would take it past the
  // whole history's bound is left out (a day that does not grow it always goes in).
  std::uint64_t text_bytes = for_store != nullptr && for_store->mirror != nullptr
                                 ? for_store->mirror->text.size()
                                 : history_text_bytes(history_object(history).get_ref<const Json::object_t&>());
  IdIndex ids{held, {}};
  std::set<std::string_view> undone_elsewhere;
  for (const auto& remote : days) {
    // The batch holds each day once, so the local value is the one to start from.
    const auto found = history.find(remote.date_key);
    const Json* current = found == history.end() ? nullptr : &*found;
    HistoryMirror::Day* mirrored = current != nullptr && for_store != nullptr && for_store->mirror != nullptr
                                       ? mirrored_day(*for_store->mirror, remote.date_key)
                                       : nullptr;
    const bool stored_checked = mirrored != nullptr && mirrored->known.checked;
    auto merged = merge_day(current, remote, ids, fallback_goal, mirrored != nullptr ? &mirrored->known : nullptr);
    if (merged) undone_elsewhere.insert(merged->undone_elsewhere.begin(), merged->undone_elsewhere.end());
    if (merged && merged->edit && !edit_keeps_rules(remote.date_key, *current, *merged->edit, stored_checked)) {
      // Judged on the whole new value below, as a new day is.
      merged->value = edited_copy(*current, *merged->edit);
      merged->edit.reset();
    }
    if (merged && !merged->edit) {
      // The day must pass the one rule set on its own (also when it stays as it is); the id set
      // keeps ids apart across days.
      if (merged->value || !stored_checked) {
        const Json& value = merged->value ? *merged->value : *current;
        if (auto valid = validate_drink_day(remote.date_key, value); !valid) {
          merged = std::unexpected(valid.error());
        } else if (!merged->value && mirrored != nullptr) {
          mirrored->known = KnownDay{true, merged->entries_sum};
        }
      }
    }
    std::optional<Store::CheckedValue> checked;
    std::optional<Store::CheckedEdit> checked_edit;
    std::string text;
    if (merged && for_store != nullptr) {
      if (merged->value) {
        auto value = Store::check_value(remote.date_key, std::move(*merged->value));
        if (value) {
          append_member(text, remote.date_key, value->value());
          checked = std::move(*value);
        } else {
          merged = std::unexpected(std::move(value.error()));
        }
      } else if (merged->edit) {
        std::string_view old_text;
        if (mirrored != nullptr)
          old_text = std::string_view(for_store->mirror->text).substr(mirrored->begin, mirrored->size);
        append_edited_member(text, remote.date_key, *current, *merged->edit, old_text);
        auto edit = Store::check_edit(
            remote.date_key, std::move(merged->edit->members),
            [dropped = std::move(merged->edit->dropped)](Json& stored, Json& pieces) {
              apply_day_edit(stored, dropped, pieces);
            },
            current);
        if (edit) {
          checked_edit = std::move(*edit);
        } else {
          merged = std::unexpected(std::move(edit.error()));
        }
      }
    }
    if (merged && (checked || checked_edit || merged->value || merged->edit)) {
      std::string made;
      if (!checked && !checked_edit) {
        append_member(made, remote.date_key, merged->value ? *merged->value : edited_copy(*current, *merged->edit));
      }
      const std::uint64_t new_bytes = checked || checked_edit ? text.size() : made.size();
      std::uint64_t old_bytes = 0;
      if (current == nullptr) {
        // a new day
      } else if (mirrored != nullptr) {
        old_bytes = mirrored->size;
      } else {
        std::string old_text;
        append_member(old_text, remote.date_key, *current);
        old_bytes = old_text.size();
      }
      // A new day also takes the comma before it.
      const std::uint64_t grown = text_bytes - old_bytes + new_bytes + (current == nullptr ? 1 : 0);
      if (grown > text_bytes && grown > kMaxHistoryTextBytes) {
        merged = std::unexpected(error_of("err.history_full"));
        outcome.room_needed.insert_or_assign(remote.date_key, grown - text_bytes);
      } else {
        text_bytes = grown;
      }
    }
    if (!merged) {
      ++outcome.counts.rejected_days;
      outcome.rejected.push_back({remote.date_key, merged.error()});
      continue;
    }
    for (auto id : merged->new_ids) ids.added.emplace(id);
    if (checked || checked_edit) {
      for_store->texts[remote.date_key] =
          ForStore::Text{std::move(text), merged->entries_sum, merged->added, merged->revoked};
      if (checked) for_store->values.push_back(std::move(*checked));
      if (checked_edit) for_store->edits.push_back(std::move(*checked_edit));
    } else if (merged->value) {
      outcome.merged.insert_or_assign(remote.date_key, std::move(*merged->value));
    } else if (merged->edit) {
      outcome.merged.insert_or_assign(remote.date_key, edited_copy(*current, *merged->edit));
    }
    ++outcome.counts.changed_days;
    outcome.counts.added_entries += merged->added;
    outcome.counts.revoked_entries += merged->revoked;
    outcome.covered.push_back(remote.date_key);
  }
  if (move_undos && !undone_elsewhere.empty()) {
    // Rare (a drink undone on the other device after a change of time zone put it on another
    // day there): merged again with those undos on the days that hold the drinks.
    if (auto moved = with_undos_moved(history, days, undone_elsewhere)) {
      if (for_store != nullptr) {
        HistoryMirror* mirror = for_store->mirror;
        *for_store = ForStore{};
        for_store->mirror = mirror;
      }
      return merge_with_ids(history, *moved, fallback_goal, held, for_store, false);
    }
  }
  if (for_store != nullptr) for_store->gained = std::move(ids.added);
  return outcome;
}

// The days named by the batch's reader, its screening and the merge, each once with its first
// reason.
std::vector<RejectedDay> named_once(std::vector<RejectedDay> screened, std::vector<RejectedDay> merged) {
  std::vector<RejectedDay> out;
  std::set<std::string> seen;
  for (auto* list : {&screened, &merged}) {
    for (auto& day : *list) {
      if (seen.insert(day.key).second) out.push_back(std::move(day));
    }
  }
  return out;
}

// The command's answer: the counts, with "rejectedDays" the number of days named, then the named
// days with their reasons and the days covered.
OrderedJson merge_answer(SyncMergeResult counts, const std::vector<RejectedDay>& named,
                         const std::vector<std::string>& covered, const std::map<std::string, std::uint64_t>& needed,
                         std::optional<std::uint64_t> room) {
  counts.rejected_days = named.size();
  OrderedJson out = to_ordered_json(counts);
  out["refusedDays"] = to_ordered_json(named);
  out["coveredDays"] = covered;
  if (!needed.empty()) {
    OrderedJson needs = OrderedJson::object();
    for (const auto& [key, bytes] : needed) needs[key] = bytes;
    out["roomNeeded"] = std::move(needs);
  }
  if (room) out["historyRoom"] = *room;
  return out;
}

}  // namespace

OrderedJson to_ordered_json(const SyncMergeResult& result) {
  OrderedJson out = OrderedJson::object();
  out["changedDays"] = result.changed_days;
  out["addedEntries"] = result.added_entries;
  out["revokedEntries"] = result.revoked_entries;
  out["rejectedDays"] = result.rejected_days;
  return out;
}

std::expected<MergeOutcome, std::string> merge_remote_days(const Json& local, std::vector<SyncDay> days,
                                                           std::uint64_t fallback_goal, std::string_view last_key) {
  if (auto ok = validate_sync_batch(days); !ok) return std::unexpected(ok.error());
  const std::size_t sent = days.size();
  std::vector<RejectedDay> screened = screen_sync_batch(days, last_key);
  const Json& history = history_object(local);
  const IdCounts ids = days.empty() ? IdCounts() : request_ids_of(history);
  MergeOutcome outcome = merge_with_ids(history, days, fallback_goal, ids);
  outcome.counts.rejected_days += sent - days.size();
  outcome.rejected = named_once(std::move(screened), std::move(outcome.rejected));
  outcome.history = history;
  for (const auto& [key, value] : outcome.merged) outcome.history[key] = value;
  return outcome;
}

namespace {

// What one step of the merge answers: its counts, the days it named (each once) and the days it
// covered, in batch order.
struct StepAnswer {
  SyncMergeResult counts;
  std::vector<RejectedDay> named;
  std::vector<std::string> covered;
  std::map<std::string, std::uint64_t> room_needed;
};

// One step of the command: the days merged and written under the history's lock in one go.
std::expected<StepAnswer, std::string> merge_step(StoreRegistry& stores, std::string_view last_key,
                                                  std::vector<SyncDay> days, std::vector<RejectedDay> refused) {
  try {
    std::lock_guard mirror_lock(g_mirror_mutex);
    auto store = open_drink_history(stores);
    if (!store) return std::unexpected(store.error());
    if (!days.empty() && !(g_mirror.valid && g_mirror.store.lock() == *store && g_mirror.path == (*store)->path())) {
      build_mirror_in_slices(g_mirror, *store, (*store)->path());
    }
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return std::unexpected(error_of("err.store_unavailable"));
    // No reload swaps the store's object between the merge and the sets of its days, and no
    // save of the store writes the file from reading the object until the merged days are set.
    const auto updating = (*store)->lock_updates();
    const auto saves = (*store)->lock_saves();
    const std::uint64_t fallback_goal = read_daily_goal(stores);
    const std::filesystem::path path = (*store)->path();
    if (auto ok = validate_sync_batch(days); !ok) return std::unexpected(ok.error());
    for (auto& day : screen_sync_batch(days, last_key)) refused.push_back(std::move(day));
    if (days.empty()) {
      for (const auto& day : refused) log_err("[sync] day " + day.key + " was not merged: " + day.reason);
      return StepAnswer{SyncMergeResult{}, named_once(std::move(refused), {}), {}};
    }

    // The file is looked at before the store's lock is taken below; judged only when a day is
    // merged. Byte for byte the kept text of a change count, or the text the store's own save
    // writes for its object at a change count (asked here, as the store takes its own lock for
    // it; both compared as the file is read): nothing more to read. Otherwise its bytes.
    HistoryMirror& mirror = g_mirror;
    const bool same_store = mirror.valid && mirror.store.lock() == *store && mirror.path == path;
    std::optional<std::uint64_t> file_is_text_of;
    if (same_store && file_equals(path, mirror.text)) {
      file_is_text_of = mirror.generation;
    }
    std::expected<std::optional<std::string>, std::string> bytes = std::optional<std::string>();
    std::optional<std::uint64_t> saved_as;
    if (!file_is_text_of) {
      saved_as = (*store)->generation_if_file_saved();
      if (!saved_as) bytes = read_history_file(path);
    }

    // The merge, the check of the file and the new file's text read the store's object in place
    // (no copy of the whole history); only the merged days are new values. The mirror is first
    // brought to the object's change count; the merge leaves its id index as it is (the merged
    // days' ids change it only once the days are set). The new file's text is the mirror's,
    // the merged days put in: from then on the mirror counts as unusable until the days are set.
    struct Prepared {
      MergeOutcome outcome;
      std::uint64_t generation = 0;
      ForStore for_store;
    };
    const std::uint64_t since = same_store ? mirror.generation : 0;
    using Changed = std::optional<std::vector<std::string>>;
    using Answer = std::expected<Prepared, std::string>;
    auto prepared = (*store)->visit_changes_since(
        since, [&](const Json& cache, std::uint64_t generation, const Changed& changed) -> Answer {
          const Json& history = history_object(cache);
          try {
            if (!same_store || !changed) {
              build_mirror(mirror, *store, path, history, generation);
            } else if (mirror.generation != generation) {
              catch_up_mirror(mirror, history, *changed, generation);
            }
          } catch (const std::exception& e) {
            mirror.valid = false;
            return std::unexpected(std::string(e.what()));  // the JSON writer's own text
          }
          Prepared out;
          out.for_store.mirror = &mirror;
          try {
            out.outcome = merge_with_ids(history, days, fallback_goal, mirror.ids, &out.for_store);
          } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));  // the JSON writer's own text
          }
          out.generation = generation;
          if (out.outcome.counts.changed_days == 0) return out;
          if (file_is_text_of != generation && saved_as != generation) {
            // The kept text or the store's save of another change count: the object changed since;
            // read the file in full.
            if (file_is_text_of || saved_as) bytes = read_history_file(path);
            if (auto holds = check_file_holds(bytes, history, mirror); !holds) return std::unexpected(holds.error());
          }
          mirror.valid = false;
          try {
            DayOverrides overrides;
            for (const auto& [key, day] : out.for_store.texts)
              overrides.emplace(key, DayOverride{&day.text, KnownDay{true, day.entries_sum}});
            splice_days(mirror, overrides);
          } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
          }
          return out;
        });
    if (!prepared) return std::unexpected(prepared.error());
    auto& outcome = prepared->outcome;
    for (const auto& day : refused) log_err("[sync] day " + day.key + " was not merged: " + day.reason);
    for (const auto& day : outcome.rejected) {
      log_err("[sync] day " + day.key + " was not merged: " + day.reason);
    }
    if (outcome.counts.changed_days == 0) {
      return StepAnswer{outcome.counts, named_once(std::move(refused), std::move(outcome.rejected)), outcome.covered,
                        std::move(outcome.room_needed)};
    }

    // The other days are unchanged, so setting the merged ones brings the cache in line with the
    // file: unique temporary file, flushed, renamed over the history, folder flushed; no size
    // bound. With nothing else changed since the merge read the object, the store takes the file
    // as its own save of the result.
    const std::size_t merged_days = prepared->for_store.values.size() + prepared->for_store.edits.size();
    auto set = (*store)->set_with_file(
        saves, prepared->generation, std::move(prepared->for_store.values),
        [&] { return write_file_atomically(path, mirror.text); }, std::move(prepared->for_store.edits));
    if (!set) return std::unexpected(set.error());  // nothing set; the mirror is built afresh next time
    // A day changed by someone else while the file was written keeps that newer value (the store
    // then saves it itself): it was not merged after all.
    for (const auto& key : *set) {
      const auto& day = prepared->for_store.texts.at(key);
      --outcome.counts.changed_days;
      outcome.counts.added_entries -= day.added;
      outcome.counts.revoked_entries -= day.revoked;
      ++outcome.counts.rejected_days;
      log_err("[sync] day " + key + " was not merged: it changed while the merged history was written");
      outcome.rejected.push_back({key, error_of("err.local_changed")});
      std::erase(outcome.covered, key);
    }
    // The merged days' ids join the index. The mirror now describes the object, unless something
    // else changed it since the merge read it: then it is built afresh by the next merge.
    for (const auto& id : prepared->for_store.gained) ++mirror.ids[id];
    if ((*store)->generation() == prepared->generation + merged_days) {
      mirror.generation = prepared->generation + merged_days;
      mirror.valid = true;
    }
    return StepAnswer{outcome.counts, named_once(std::move(refused), std::move(outcome.rejected)), outcome.covered,
                      std::move(outcome.room_needed)};
  } catch (const std::exception& e) {
    // The lock is released by now; the mirror was left unusable before anything could throw.
    log_err(std::string("[sync] merge failed: ") + e.what());
  } catch (...) {
    log_err("[sync] merge failed");
  }
  return std::unexpected(error_of("err.sync_internal"));
}

// The bytes the history's compact text may still grow by from elsewhere: its kept text brought to
// the store's change count (day by day after a merge or a drink; built whole only when there is
// none yet, as the next merge would). Nothing when it cannot be told.
std::optional<std::uint64_t> history_room(StoreRegistry& stores) {
  // Held until the handlers below have marked a half-built mirror unusable.
  std::unique_lock mirror_lock(g_mirror_mutex, std::defer_lock);
  try {
    mirror_lock.lock();
    auto store = open_drink_history(stores);
    if (!store) return std::nullopt;
    const std::filesystem::path path = (*store)->path();
    HistoryMirror& mirror = g_mirror;
    if (!(mirror.valid && mirror.store.lock() == *store && mirror.path == path)) {
      build_mirror_in_slices(mirror, *store, path);
    }
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return std::nullopt;
    const bool same_store = mirror.valid && mirror.store.lock() == *store && mirror.path == path;
    (*store)->visit_changes_since(
        same_store ? mirror.generation : 0,
        [&](const Json& cache, std::uint64_t generation, const std::optional<std::vector<std::string>>& changed) {
          const Json& history = history_object(cache);
          if (!same_store || !changed) {
            build_mirror(mirror, *store, path, history, generation);
          } else if (mirror.generation != generation) {
            catch_up_mirror(mirror, history, *changed, generation);
          }
          return 0;
        });
    const std::uint64_t bytes = mirror.text.size();
    return bytes >= kMaxHistoryTextBytes ? 0 : kMaxHistoryTextBytes - bytes;
  } catch (const std::exception& e) {
    if (mirror_lock.owns_lock()) g_mirror.valid = false;
    log_err(std::string("[sync] the history's room could not be told: ") + e.what());
  } catch (...) {
    if (mirror_lock.owns_lock()) g_mirror.valid = false;
  }
  return std::nullopt;
}

// The batch's days in steps of at most kSyncMergeStepEntries drinks (a day is never split: a
// larger one goes alone), in batch order.
std::vector<std::vector<SyncDay>> merge_steps(std::vector<SyncDay> days) {
  std::vector<std::vector<SyncDay>> steps;
  std::size_t weight = 0;
  for (auto& day : days) {
    const std::size_t size = std::max<std::size_t>(day.entries.size() + day.revoked_request_ids.size(), 1);
    if (steps.empty() || weight + size > kSyncMergeStepEntries) {
      steps.emplace_back();
      weight = 0;
    }
    weight += size;
    steps.back().push_back(std::move(day));
  }
  return steps;
}

}  // namespace

std::expected<OrderedJson, std::string> sync_merge_remote_days(StoreRegistry& stores, std::string_view last_key,
                                                               std::vector<SyncDay> days,
                                                               std::vector<RejectedDay> refused) {
  // The batch is judged as a whole (its size, repeated days and ids), then merged and written in
  // steps, the history's lock left between them: a drink recorded meanwhile waits for one step at
  // most, never for a batch of hundreds of full days. Each step's days are on disk before the
  // next starts; a failing step answers its error, the steps before it stay merged (a batch sent
  // again merges to the same history).
  if (auto ok = validate_sync_batch(days); !ok) return std::unexpected(ok.error());
  for (auto& day : screen_sync_batch(days, last_key)) refused.push_back(std::move(day));
  auto steps = merge_steps(std::move(days));
  if (steps.empty()) steps.emplace_back();
  StepAnswer total;
  std::vector<RejectedDay> named;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Between two steps a drink, an undo or another writer waiting for the history's lock goes first.
    if (i > 0) let_waiting_history_writers_go_first();
    auto step =
        merge_step(stores, last_key, std::move(steps[i]), i == 0 ? std::move(refused) : std::vector<RejectedDay>{});
    if (!step) return std::unexpected(step.error());
    total.counts.changed_days += step->counts.changed_days;
    total.counts.added_entries += step->counts.added_entries;
    total.counts.revoked_entries += step->counts.revoked_entries;
    std::move(step->named.begin(), step->named.end(), std::back_inserter(named));
    std::move(step->covered.begin(), step->covered.end(), std::back_inserter(total.covered));
    for (auto& [key, bytes] : step->room_needed) total.room_needed.insert_or_assign(key, bytes);
  }
  return merge_answer(total.counts, named_once(std::move(named), {}), total.covered, total.room_needed,
                      history_room(stores));
}

}  // namespace zavo
