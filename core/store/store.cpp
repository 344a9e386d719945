#include "core/store/store.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/base/log.hpp"
#include "core/base/paths.hpp"
#include "core/base/utf8.hpp"

namespace zavo {

namespace detail {

// What the registry and its stores share; it outlives the registry while a store is held.
struct StoreHub {
  StoreHub(Executor& e, Clock& c, EventSink* s) : executor(e), clock(c), sink(s) {}

  Executor& executor;
  Clock& clock;
  EventSink* const sink;

  mutable std::mutex mutex;  // guards the members below
  std::map<std::size_t, StoreRegistry::Listener> listeners;
  std::size_t next_listener = 1;
  AtomicWriteHooks hooks;
};

}  // namespace detail

namespace {

// Why a value could never be written as JSON text, or an empty text.
std::string unsavable(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>()) ? "" : "the value holds a number that is not finite";
    case Json::value_t::string:
      return is_valid_utf8(value.get_ref<const std::string&>()) ? "" : "the value holds a text that is not UTF-8";
    case Json::value_t::array:
      for (const auto& element : value) {
        if (auto why = unsavable(element); !why.empty()) return why;
      }
      return "";
    case Json::value_t::object:
      for (const auto& [key, element] : value.get_ref<const Json::object_t&>()) {
        if (!is_valid_utf8(key)) return "the value holds a key that is not UTF-8";
        if (auto why = unsavable(element); !why.empty()) return why;
      }
      return "";
    default:
      return "";
  }
}

// Why set() refuses `key` and `value`, or an empty text.
std::string refusal(const std::string& key, const Json& value) {
  if (!is_valid_utf8(key)) return "cannot set a store key that is not UTF-8";
  if (auto why = unsavable(value); !why.empty()) return "cannot set \"" + key + "\": " + why;
  return "";
}

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Store

Store::Store(Private, std::shared_ptr<detail::StoreHub> hub, std::string name, std::filesystem::path path,
             StoreOptions options)
    : hub_(std::move(hub)), name_(std::move(name)), path_(std::move(path)), options_(options) {}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

std::expected<void, std::string> Store::set(const std::string& key, Json value) {
  if (auto why = refusal(key, value); !why.empty()) return std::unexpected(std::move(why));
  // The value goes into the object under the lock and is announced after it: a copy, made only
  // when a window or a listener is there to be told.
  std::optional<Json> announced;
  if (has_audience()) announced = value;
  {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    pretty_.erase(key);
    changed_locked();
    mark_changed_locked(key, generation_);
  }
  if (announced) announce(key, std::move(*announced));
  return {};
}

std::expected<Store::CheckedValue, std::string> Store::check_value(std::string key, Json value) {
  if (auto why = refusal(key, value); !why.empty()) return std::unexpected(std::move(why));
  return CheckedValue(std::move(key), std::move(value));
}

std::expected<Store::CheckedEdit, std::string> Store::check_edit(std::string key, Json pieces, CheckedEdit::Edit edit,
                                                                 const Json* planned_on) {
  if (auto why = refusal(key, pieces); !why.empty()) return std::unexpected(std::move(why));
  return CheckedEdit(std::move(key), std::move(pieces), std::move(edit), planned_on);
}

namespace {

// The first element of `map` not before `key`, looked for onwards from `from`, the answer for
// a smaller key: keys asked for in ascending order mostly lie a step or two apart.
template <class Map>
typename Map::iterator seek_onwards(Map& map, typename Map::iterator from, const std::string& key) {
  for (int step = 0; step < 8 && from != map.end() && from->first < key; ++step) ++from;
  if (from != map.end() && from->first < key) return map.lower_bound(key);
  return from;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> Store::set_with_file(
    const SaveLock& saves, std::uint64_t written_from, std::vector<CheckedValue> values,
    const std::function<std::expected<void, std::string>()>& write, std::vector<CheckedEdit> edits) {
  if (saves.mutex() != &save_mutex_ || !saves.owns_lock()) {
    return std::unexpected("cannot set with a file written aside: the store's saves are not held");
  }
  if (auto written = write(); !written) return std::unexpected(std::move(written.error()));
  std::vector<std::string> not_made;
  const bool audience = has_audience();
  std::vector<std::pair<std::string, Json>> announced;
  if (audience) {
    announced.reserve(values.size() + edits.size());
    for (const auto& checked : values) announced.emplace_back(checked.key_, checked.value_);
  }
  {
    std::lock_guard lock(mutex_);
    const bool file_holds_result = generation_ == written_from;
    const std::size_t keys_before = data_.size();
    for (auto& checked : values) {
      // The old value leaves in `checked`, freed after the lock.
      std::swap(data_[checked.key_], checked.value_);
      pretty_.erase(checked.key_);
      mark_changed_locked(checked.key_, ++generation_);
    }
    // In key order, so the lists kept per key are walked along rather than searched each time.
    std::sort(edits.begin(), edits.end(), [](const CheckedEdit& a, const CheckedEdit& b) { return a.key_ < b.key_; });
    auto changed_at = changed_at_.begin();
    auto pretty = pretty_.begin();
    // A value under a new key moves the keys after it in the object: the values the edits were
    // planned on are then found again by key.
    const bool planned_in_place = file_holds_result && data_.size() == keys_before;
    for (auto& edit : edits) {
      if (replaced_at_ > written_from) {
        not_made.push_back(edit.key_);
        continue;
      }
      changed_at = seek_onwards(changed_at_, changed_at, edit.key_);
      const bool known = changed_at != changed_at_.end() && changed_at->first == edit.key_;
      Json* value = nullptr;
      if (planned_in_place && edit.planned_on_ != nullptr) {
        // Nothing changed since the edit was planned: the value it saw is the key's value.
        value = const_cast<Json*>(edit.planned_on_);
      } else {
        const auto it = data_.find(edit.key_);
        if ((known && changed_at->second > written_from) || it == data_.end()) {
          not_made.push_back(edit.key_);
          continue;
        }
        value = &*it;
      }
      edit.edit_(*value, edit.pieces_);
      pretty = seek_onwards(pretty_, pretty, edit.key_);
      if (pretty != pretty_.end() && pretty->first == edit.key_) pretty = pretty_.erase(pretty);
      if (known) {
        by_generation_.erase(changed_at->second);
        changed_at->second = ++generation_;
      } else {
        changed_at = changed_at_.emplace_hint(changed_at, edit.key_, ++generation_);
      }
      by_generation_.emplace(generation_, &changed_at->first);
      if (audience) announced.emplace_back(edit.key_, *value);
    }
    if (file_holds_result) {
      // A save armed before is left with nothing to write.
      saved_generation_ = generation_;
    } else {
      push_back_save_locked();
    }
  }
  for (auto& [key, value] : announced) announce(key, std::move(value));
  return not_made;
}

bool Store::remove(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    if (data_.erase(key) == 0) return false;
    pretty_.erase(key);
    changed_locked();
    mark_changed_locked(key, generation_);
  }
  if (has_audience()) announce(key, Json(nullptr));
  return true;
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(data_.size());
  for (const auto& [key, value] : data_.items()) out.push_back(key);
  return out;
}

std::vector<std::pair<std::string, Json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> out;
  out.reserve(data_.size());
  for (const auto& [key, value] : data_.items()) out.emplace_back(key, value);
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  if (data_.empty()) return;
  data_ = Json::object();
  pretty_.clear();
  changed_locked();
  changed_at_.clear();
  by_generation_.clear();
  replaced_at_ = generation_;
}

void Store::reset() { clear(); }

Json Store::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

void Store::changed_locked() {
  ++generation_;
  push_back_save_locked();
}

void Store::push_back_save_locked() {
  if (!options_.auto_save) return;
  // Each change pushes the deferred save back: it runs once the changes have paused.
  retry_delay_ = kSaveRetryDelay;
  arm_save_locked(*options_.auto_save);
}

void Store::arm_save_locked(std::chrono::milliseconds delay) {
  pending_save_.cancel();
  const std::uint64_t arm = ++arm_;
  save_armed_ = true;
  std::weak_ptr<Store> weak = weak_from_this();
  pending_save_ = hub_->executor.post_after(delay, [weak, arm] {
    if (auto self = weak.lock()) self->run_deferred_save(arm);
  });
}

void Store::run_deferred_save(std::uint64_t arm) {
  {
    std::lock_guard lock(mutex_);
    // A later change armed a newer save; that one writes.
    if (arm != arm_ || !save_armed_) return;
    save_armed_ = false;
  }
  if (auto saved = save_state(true); !saved) log_err("store: automatic save failed: " + saved.error());
}

void Store::retry_later() {
  if (!options_.auto_save) return;
  std::lock_guard lock(mutex_);
  // A change since then armed its own save, or a later save went through.
  if (save_armed_ || generation_ == saved_generation_) return;
  const auto delay = retry_delay_;
  retry_delay_ = std::min(retry_delay_ * 2, kSaveRetryLongestDelay);
  arm_save_locked(delay);
}

void Store::flush_pending() {
  {
    std::lock_guard lock(mutex_);
    if (!options_.auto_save || generation_ == saved_generation_) return;
    save_armed_ = false;
    pending_save_.cancel();
  }
  if (auto saved = save_state(true); !saved) log_err("store: save at shutdown failed: " + saved.error());
}

std::expected<void, std::string> Store::save() { return save_state(false); }

namespace {

// The file's text from the pieces of pieces_locked(), as to_pretty_json of the whole object
// writes it: "{\n", each piece indented and separated by ",\n", "\n}\n"; "{}\n" when empty. A
// compact file is to_compact_json of the object: "{", the pieces separated by ",", "}". Views into
// the pieces.
std::vector<std::string_view> file_parts(const std::vector<std::shared_ptr<const std::string>>& pieces, bool compact) {
  if (pieces.empty()) return {compact ? "{}" : "{}\n"};
  std::vector<std::string_view> parts;
  parts.reserve(3 * pieces.size() + 1);
  parts.emplace_back(compact ? "{" : "{\n  ");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) parts.emplace_back(compact ? "," : ",\n  ");
    parts.emplace_back(*pieces[i]);
  }
  parts.emplace_back(compact ? "}" : "\n}\n");
  return parts;
}

}  // namespace

std::expected<void, std::string> Store::save_state(bool only_when_changed) {
  // Holding save_mutex_ from taking the state to the rename keeps saves in order: a save that
  // starts later writes a state at least as new, and no older write can land after it. The
  // store's own lock is held only while the pieces are gathered (a changed key's text made):
  // the file is written from them after it, without joining them into one copy.
  std::lock_guard save_lock(save_mutex_);
  std::vector<Piece> pieces;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (only_when_changed && generation_ == saved_generation_) return {};
    generation = generation_;
    try {
      pieces = pieces_locked();
    } catch (const std::exception& e) {
      return std::unexpected("cannot save " + quoted(path_) + ": " + e.what());
    }
  }
  AtomicWriteHooks hooks;
  {
    std::lock_guard lock(hub_->mutex);
    hooks = hub_->hooks;
  }
  const auto parts = file_parts(pieces, options_.compact_file);
  if (auto written = write_file_atomic_parts(path_, parts, hooks); !written) {
    // The change stays in memory and waits for the next save.
    retry_later();
    return std::unexpected(written.error());
  }
  std::lock_guard lock(mutex_);
  if (generation > saved_generation_) saved_generation_ = generation;
  return {};
}

std::optional<std::uint64_t> Store::generation_if_file_saved() {
  std::lock_guard lock(mutex_);
  try {
    if (file_saved_locked()) return generation_;
  } catch (const std::exception&) {
    // A value the writer refuses is in no file.
  }
  return std::nullopt;
}

namespace {

// A key's member text as the file shows it: `"key": value`, the value indented one level; or
// compact, `"key":value`.
std::shared_ptr<const std::string> member_text(const std::string& key, const Json& value, bool compact) {
  if (compact) {
    std::string text;
    append_compact_text(text, key);
    text.push_back(':');
    append_compact_json(text, value);
    return std::make_shared<const std::string>(std::move(text));
  }
  std::string text = to_compact_json(Json(key)) + ": ";
  const std::string value_text = to_pretty_json(value);
  text.reserve(text.size() + value_text.size() + value_text.size() / 8);
  for (const char c : value_text) {
    text.push_back(c);
    if (c == '\n') text.append("  ");
  }
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

std::optional<std::string> Store::prepare_save_text(const std::optional<std::string>& after, std::size_t count) {
  std::lock_guard lock(mutex_);
  const auto& object = data_.get_ref<const Json::object_t&>();
  auto at = after ? object.upper_bound(*after) : object.begin();
  for (std::size_t n = 0; at != object.end() && n < count; ++at, ++n) {
    if (!pretty_.contains(at->first))
      pretty_.emplace(at->first, member_text(at->first, at->second, options_.compact_file));
  }
  if (at == object.end()) return std::nullopt;
  return std::prev(at)->first;
}

std::vector<Store::Piece> Store::pieces_locked(bool keep) {
  // Each key's member text as the file shows it, formatted once per change of the key.
  std::vector<Piece> pieces;
  pieces.reserve(data_.size());
  // The object and the kept pieces are both in key order (the pieces' keys are some of the
  // object's): one walk over them together.
  auto it = pretty_.begin();
  for (const auto& [key, value] : data_.items()) {
    while (it != pretty_.end() && it->first < key) ++it;
    if (it != pretty_.end() && it->first == key) {
      pieces.push_back(it->second);
      ++it;
      continue;
    }
    auto piece = member_text(key, value, options_.compact_file);
    if (keep) it = std::next(pretty_.emplace_hint(it, key, piece));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

bool Store::file_saved_locked() {
  // The saved text against the file, compared part by part without building the text.
  FileMatcher file(path_);
  if (!file.size()) return false;
  const auto pieces = pieces_locked(false);
  const auto parts = file_parts(pieces, options_.compact_file);
  std::uint64_t size = 0;
  for (const auto part : parts) size += part.size();
  if (*file.size() != size) return false;
  for (const auto part : parts) {
    if (!file.take(part)) return false;
  }
  return file.at_end();
}

std::expected<void, std::string> Store::reload() {
  std::lock_guard update_lock(update_mutex_);
  std::lock_guard save_lock(save_mutex_);
  std::optional<std::filesystem::path> kept;
  auto loaded = load_from_disk(kept);
  if (!loaded) return std::unexpected(loaded.error());
  std::lock_guard lock(mutex_);
  data_ = std::move(*loaded);
  kept_copy_ = std::move(kept);
  pretty_.clear();
  // The memory now matches the file (or the file is gone): nothing waits to be written.
  saved_generation_ = ++generation_;
  changed_at_.clear();
  by_generation_.clear();
  replaced_at_ = generation_;
  return {};
}

void Store::mark_changed_locked(const std::string& key, std::uint64_t generation) {
  auto [at, added] = changed_at_.try_emplace(key, generation);
  if (!added) {
    by_generation_.erase(at->second);
    at->second = generation;
  }
  by_generation_.emplace(generation, &at->first);
}

std::optional<std::vector<std::string>> Store::changed_keys_locked(std::uint64_t since) const {
  if (since > generation_ || replaced_at_ > since) return std::nullopt;
  std::vector<std::string> keys;
  if (since == generation_) return keys;
  // The keys changed after `since` only, however many were changed before.
  for (auto it = by_generation_.upper_bound(since); it != by_generation_.end(); ++it) keys.push_back(*it->second);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::expected<Json, std::string> Store::load_from_disk(std::optional<std::filesystem::path>& kept_as) const {
  kept_as.reset();
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return Json::object();
    return std::unexpected("cannot open store " + quoted(path_) + ": " + std::strerror(errno));
  }

  std::string problem;
  // Not a plain file of the data folder (a FIFO, a device, a link elsewhere) or far too large:
  // treated like a damaged file. Past the limit, a store that allows it reads the file whole.
  auto content = read_data_file(path_, path_.parent_path(), options_.read_limit);
  if (!content && options_.read_past_limit && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > options_.read_limit) {
    content = read_data_file(path_, path_.parent_path(), UINT64_MAX);
    if (content)
      log_err("store: " + path_.string() + " is larger than " + std::to_string(options_.read_limit) +
              " bytes; read it whole");
  }
  if (!content) {
    problem = "could not be read (" + content.error() + ")";
  } else if (auto parsed = parse_json(*content); !parsed) {
    problem = "is not valid JSON (" + parsed.error() + ")";
  } else if (!parsed->is_object()) {
    problem = "does not hold a JSON object";
  } else {
    return std::move(*parsed);
  }

  auto kept = move_aside_corrupt(path_, hub_->clock.now());
  if (!kept) {
    return std::unexpected("cannot open store " + quoted(path_) + ": the file " + problem +
                           " and could not be moved aside (" + kept.error() + "); it was left untouched");
  }
  log_err("store: " + path_.string() + " " + problem + "; kept it as " + kept->string() + " and started empty");
  kept_as = std::move(*kept);
  return Json::object();
}

bool Store::has_audience() const {
  if (hub_->sink && options_.windows_hear_changes) return true;
  std::lock_guard lock(hub_->mutex);
  return !hub_->listeners.empty();
}

void Store::announce(const std::string& key, Json value) {
  StoreChange change{path_.string(), key, Json()};
  if (hub_->sink && options_.windows_hear_changes) {
    // The payload holds the value while the windows are told; the listeners get it after.
    Json payload = Json::object();
    payload["path"] = change.path;
    payload["key"] = key;
    payload["value"] = std::move(value);
    try {
      hub_->sink->emit_all(kStoreChangeEvent, payload);
    } catch (const std::exception& e) {
      log_err(std::string("store: delivering a change event failed: ") + e.what());
    }
    change.value = std::move(payload["value"]);
  } else {
    change.value = std::move(value);
  }
  std::vector<StoreRegistry::Listener> listeners;
  {
    std::lock_guard lock(hub_->mutex);
    listeners.reserve(hub_->listeners.size());
    for (const auto& [id, listener] : hub_->listeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) {
    try {
      listener(change);
    } catch (const std::exception& e) {
      log_err(std::string("store: a change listener failed: ") + e.what());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// StoreRegistry

StoreRegistry::StoreRegistry(std::filesystem::path data_dir, Executor& executor, Clock& clock, EventSink* sink)
    : data_dir_(std::move(data_dir)), hub_(std::make_shared<detail::StoreHub>(executor, clock, sink)) {}

StoreRegistry::~StoreRegistry() {
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores;
  {
    std::lock_guard lock(mutex_);
    stores.swap(stores_);
  }
  for (const auto& [name, store] : stores) store->flush_pending();
}

void StoreRegistry::flush_pending_saves() {
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, store] : stores_) stores.push_back(store);
  }
  for (const auto& store : stores) store->flush_pending();
}

std::expected<std::shared_ptr<Store>, std::string> StoreRegistry::open(std::string_view name,
                                                                       const StoreOptions& options) {
  auto path = resolve_store_path(data_dir_, name);
  if (!path) return std::unexpected(path.error());
  // The lock spans the first read so the file is read once and every opener gets one instance.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(name); it != stores_.end()) return it->second;
  auto store = std::make_shared<Store>(Store::Private{}, hub_, std::string(name), std::move(*path), options);
  std::optional<std::filesystem::path> kept;
  auto loaded = store->load_from_disk(kept);
  if (!loaded) return std::unexpected(loaded.error());
  store->data_ = std::move(*loaded);
  store->kept_copy_ = std::move(kept);
  stores_.emplace(std::string(name), store);
  return store;
}

std::shared_ptr<Store> StoreRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = stores_.find(name);
  return it == stores_.end() ? nullptr : it->second;
}

std::size_t StoreRegistry::add_listener(Listener listener) {
  std::lock_guard lock(hub_->mutex);
  const std::size_t id = hub_->next_listener++;
  hub_->listeners.emplace(id, std::move(listener));
  return id;
}

void StoreRegistry::remove_listener(std::size_t id) {
  std::lock_guard lock(hub_->mutex);
  hub_->listeners.erase(id);
}

Executor& StoreRegistry::executor() { return hub_->executor; }

Clock& StoreRegistry::clock() { return hub_->clock; }

void StoreRegistry::set_write_hooks(AtomicWriteHooks hooks) {
  std::lock_guard lock(hub_->mutex);
  hub_->hooks = std::move(hooks);
}

}  // namespace zavo
