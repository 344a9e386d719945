#pragma once
// The key-value store facility: one shared in-memory instance per store file for the core and
// every window. Each instance holds one JSON object; every operation is serialized on the
// instance, and every set and delete is announced as "store://change" {path, key, value}.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/atomic_file.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/ports/event_sink.hpp"

namespace zavo {

inline constexpr std::string_view kStoreChangeEvent = "store://change";
inline constexpr std::chrono::milliseconds kDefaultAutoSaveDelay{100};
// A failed automatic save is tried again after this delay, doubled after each further failure up
// to the longest one, until a save goes through.
inline constexpr std::chrono::milliseconds kSaveRetryDelay{1000};
inline constexpr std::chrono::milliseconds kSaveRetryLongestDelay{60000};
// Store files larger than this are not read (the file is moved aside like a corrupt one), unless
// the store's options say otherwise.
inline constexpr std::uint64_t kMaxStoreFileBytes = 64ull * 1024 * 1024;

struct StoreOptions {
  // Deferred save this long after the last change; nothing means auto-save off.
  std::optional<std::chrono::milliseconds> auto_save = kDefaultAutoSaveDelay;
  // Whether the windows hear of each change as "store://change"; core listeners always do.
  bool windows_hear_changes = true;
  // The file is read up to this size. With `read_past_limit`, a larger regular file is read too
  // when it holds a JSON object (a file written under another limit); otherwise it is moved aside.
  std::uint64_t read_limit = kMaxStoreFileBytes;
  bool read_past_limit = false;
  // The file holds the object's compact text (`{"key":value,...}`, keys in byte order) instead of
  // indented text: its size then follows the values' own text whatever shape they have (indenting
  // a deeply nested value multiplies it).
  bool compact_file = false;

  static StoreOptions manual() { return StoreOptions{std::nullopt}; }
};

// Payload of a change: the value is null when the key was deleted.
struct StoreChange {
  std::string path;
  std::string key;
  Json value;
};

class StoreRegistry;

namespace detail {
struct StoreHub;
}

class Store : public std::enable_shared_from_this<Store> {
 public:
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }
  const StoreOptions& options() const { return options_; }

  bool has(const std::string& key) const;
  std::optional<Json> get(const std::string& key) const;
  // Refuses a value that holds a non-finite number or a text that is not UTF-8 (it could never
  // be saved).
  std::expected<void, std::string> set(const std::string& key, Json value);
  // True when the key was there. Deleting a missing key changes nothing and announces nothing.
  bool remove(const std::string& key);
  std::vector<std::string> keys() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  std::size_t length() const;
  bool empty() const { return length() == 0; }
  // Removes every key (no change events, like the framework's clear).
  void clear();
  // Back to the defaults the store was opened with: no keys.
  void reset();
  // Writes the whole object atomically. Saves are ordered: the file never goes back to an
  // older state than one already written. The error text names the cause. With automatic saving,
  // a failed save leaves the change pending: it is tried again by the next change, by a retry
  // timer and at shutdown.
  std::expected<void, std::string> save();
  // Replaces the in-memory object by the file's content (an absent file gives an empty store;
  // an unreadable, malformed or special one is moved aside first). Waits for a writer that holds
  // lock_updates().
  std::expected<void, std::string> reload();

  // A writer holds this from its first set to the end of its save (and of putting the old value
  // back when the save failed), so a reload cannot swap the object in between and have the save
  // write, and the writer report, something else. Writers take it before any lock of their own
  // that a reload could wait on; it may be taken again on the same thread.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> lock_updates() {
    return std::unique_lock<std::recursive_mutex>(update_mutex_);
  }

  // Holds back every save of this store (explicit, deferred, at shutdown) while held. A writer
  // that puts the whole file in place itself takes it after lock_updates() and before it reads
  // the object its file is made from, and keeps it through set_with_file(): no save of an older
  // object can then land after its rename.
  using SaveLock = std::unique_lock<std::mutex>;
  [[nodiscard]] SaveLock lock_saves() { return SaveLock(save_mutex_); }

  // A key and value set() would take, checked where they are made (while the value is fresh in
  // the cache) for set_with_file().
  class CheckedValue {
   public:
    const std::string& key() const { return key_; }
    const Json& value() const { return value_; }

   private:
    friend class Store;
    CheckedValue(std::string key, Json value) : key_(std::move(key)), value_(std::move(value)) {}
    std::string key_;
    Json value_;
  };
  // The check set() makes; its refusal text.
  static std::expected<CheckedValue, std::string> check_value(std::string key, Json value);

  // A change of a key's value made in place, for set_with_file(): a large value that changes in
  // a few places is neither copied nor freed. `edit` changes the stored value it is given and
  // brings nothing into it but `pieces` (moved from), which are checked as set() checks a value;
  // it must not throw. The edit is planned on the value the key holds at the writer's change
  // count (`written_from` there): `planned_on`, when given, is that value as visit() showed it,
  // which spares looking the key up while nothing changed since.
  class CheckedEdit {
   public:
    using Edit = std::function<void(Json& stored, Json& pieces)>;
    const std::string& key() const { return key_; }
    const Json& pieces() const { return pieces_; }

   private:
    friend class Store;
    CheckedEdit(std::string key, Json pieces, Edit edit, const Json* planned_on)
        : key_(std::move(key)), pieces_(std::move(pieces)), edit_(std::move(edit)), planned_on_(planned_on) {}
    std::string key_;
    Json pieces_;
    Edit edit_;
    const Json* planned_on_;
  };
  static std::expected<CheckedEdit, std::string> check_edit(std::string key, Json pieces, CheckedEdit::Edit edit,
                                                            const Json* planned_on = nullptr);

  // For a writer holding `saves` (see lock_saves()): has `write` put the whole file in place,
  // then sets each key to its value and makes each edit (one change each, announced as set()
  // does). A failed write sets nothing. `written_from` is the change count of the object
  // `write`'s file holds once `values` and `edits` are put in: when the object is still at that
  // count, the file holds the result and no save is armed for it; otherwise the changes are
  // saved as any other. An edit of a key that changed after `written_from` (or of an object
  // replaced since) is not made: it was planned on an older value, and the newer one stays. Each
  // key is given once, as a value or as an edit. Answers the keys of the edits not made.
  std::expected<std::vector<std::string>, std::string> set_with_file(
      const SaveLock& saves, std::uint64_t written_from, std::vector<CheckedValue> values,
      const std::function<std::expected<void, std::string>()>& write, std::vector<CheckedEdit> edits = {});

  // Makes the file text of up to `count` keys after `after` (from the first without it) that have
  // none yet, as a save would, so that the next save need not; answers the last key looked at, or
  // nothing once the last key was. A large store's first save then writes without formatting
  // every key first.
  std::optional<std::string> prepare_save_text(const std::optional<std::string>& after, std::size_t count);

  // Whether the memory holds a change the file does not (tests, shutdown).
  bool has_unsaved_changes() const {
    std::lock_guard lock(mutex_);
    return generation_ != saved_generation_;
  }

  // A copy of the whole object (tests, backups).
  Json snapshot() const;

  // Where the file was moved when it could not be read as this instance was opened or last
  // reloaded; nothing when it was read (or absent).
  std::optional<std::filesystem::path> kept_copy() const {
    std::lock_guard lock(mutex_);
    return kept_copy_;
  }

  // Counts every change of the in-memory object; derived data compares it to know it is current.
  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  // The change count of the object when its file holds exactly the text save() writes for it now
  // (so the file holds the object, without being parsed), compared as the file is read, without
  // a copy of it; nothing otherwise (also when the file cannot be read).
  std::optional<std::uint64_t> generation_if_file_saved();

  // Calls `fn` with the whole object under the store's lock, without copying it (scans of a large
  // store). `fn` must not call back into this store.
  template <class F>
  decltype(auto) visit(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(data_));
  }
  // The same, with the change count of that object (see generation()).
  template <class F>
  decltype(auto) visit_versioned(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(data_), generation_);
  }
  // The same, with the keys set or removed after change count `since` (each once, in byte
  // order; a key may be absent now). Nothing in place of the keys when the whole object was
  // replaced after `since` (clear, reset, reload) or `since` is no count this object had: then
  // every key must be taken as changed.
  template <class F>
  decltype(auto) visit_changes_since(std::uint64_t since, F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(data_), generation_, changed_keys_locked(since));
  }

 private:
  friend class StoreRegistry;
  struct Private {};

 public:
  Store(Private, std::shared_ptr<detail::StoreHub> hub, std::string name, std::filesystem::path path,
        StoreOptions options);

 private:
  // The file's object: empty when the file is absent; a file that exists but cannot be read or
  // is not a JSON object is moved aside as "<name>.corrupt-<UTC timestamp>" first, and when
  // that fails the answer is an error (the file is left where it is). `kept` is where it went.
  std::expected<Json, std::string> load_from_disk(std::optional<std::filesystem::path>& kept) const;
  // Under mutex_: records a change and (re)arms the deferred save.
  void changed_locked();
  // Arms the deferred save (when the store saves by itself) for a change just counted.
  void push_back_save_locked();
  // Under mutex_: arms the deferred save to run after `delay`.
  void arm_save_locked(std::chrono::milliseconds delay);
  void run_deferred_save(std::uint64_t arm);
  // After a failed save of a store with automatic saving: arms a retry unless a save is armed.
  void retry_later();
  // Writes the newest state; with only_when_changed, nothing when the file already holds it.
  std::expected<void, std::string> save_state(bool only_when_changed);
  // Saves now when the store saves automatically and the file lacks a change (the registry's
  // shutdown), also after earlier saves failed.
  void flush_pending();
  // Whether anyone hears of a change: a window sink (unless the options keep changes from the
  // windows) or a core listener.
  bool has_audience() const;
  void announce(const std::string& key, Json value);
  // Under mutex_: see visit_changes_since.
  std::optional<std::vector<std::string>> changed_keys_locked(std::uint64_t since) const;
  // Under mutex_: records `key`'s change at `generation`.
  void mark_changed_locked(const std::string& key, std::uint64_t generation);
  // Under mutex_: each key's piece of the file's text, in key order, reusing the pretty text of
  // every key that did not change. The pieces stay valid after the lock is left, so the file is
  // written from them outside it. With `keep`, the texts made for changed keys are kept for the
  // next call; without, they last only as long as the pieces.
  using Piece = std::shared_ptr<const std::string>;
  std::vector<Piece> pieces_locked(bool keep = true);
  // Under mutex_: whether the file holds exactly the text of pieces_locked(), compared as it is
  // read. It keeps no text it made: a check that no save follows (a large history merged from
  // another device is checked once, then written whole by the merge) would otherwise leave a
  // second text of every key behind.
  bool file_saved_locked();

  const std::shared_ptr<detail::StoreHub> hub_;
  const std::string name_;
  const std::filesystem::path path_;
  const StoreOptions options_;
  mutable std::mutex mutex_;
  Json data_ = Json::object();
  std::optional<std::filesystem::path> kept_copy_;
  // Text of each key's member as it appears in the file (indented one level, or compact); dropped
  // when the key changes.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> pretty_;
  std::uint64_t generation_ = 0;  // bumped on every change
  // The change count of each key's last set or remove (removed keys stay listed), and of the
  // last replacement of the whole object, which empties the list.
  std::map<std::string, std::uint64_t, std::less<>> changed_at_;
  // The same by change count (each key once, at its last change; the texts are changed_at_'s),
  // so the keys changed after a count are found without walking every key.
  std::map<std::uint64_t, const std::string*> by_generation_;
  std::uint64_t replaced_at_ = 0;
  std::uint64_t saved_generation_ = 0;  // the newest generation the file holds
  std::uint64_t arm_ = 0;               // the deferred save that is current
  bool save_armed_ = false;
  std::chrono::milliseconds retry_delay_ = kSaveRetryDelay;  // the next retry's delay
  TaskHandle pending_save_;
  std::mutex save_mutex_;  // one writer of the file at a time, in order
  // Held by a writer across set-and-save and by reload; taken before save_mutex_ and mutex_.
  std::recursive_mutex update_mutex_;
};

// Opens store files inside one data folder. Thread-safe; needs no event-loop thread.
class StoreRegistry {
 public:
  using Listener = std::function<void(const StoreChange&)>;

  StoreRegistry(std::filesystem::path data_dir, Executor& executor, Clock& clock, EventSink* sink = nullptr);
  // Saves every store whose deferred save is still waiting.
  ~StoreRegistry();
  StoreRegistry(const StoreRegistry&) = delete;
  StoreRegistry& operator=(const StoreRegistry&) = delete;
  // Saves every store whose deferred save is still waiting, now (the exit paths); any thread.
  void flush_pending_saves();

  // The shared instance of `name`, created (and read from disk) by the first opener with its
  // options; later openers get the same instance whatever options they pass. The data folder is
  // not created here but by the first save.
  std::expected<std::shared_ptr<Store>, std::string> open(std::string_view name, const StoreOptions& options = {});
  // The instance when it is open already.
  std::shared_ptr<Store> find(std::string_view name) const;

  // Core listeners of "store://change". They run on the thread that made the change, outside
  // the store's lock, and must only post work.
  std::size_t add_listener(Listener listener);
  void remove_listener(std::size_t id);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  Executor& executor();
  Clock& clock();

  // Tests stop a save between its steps through these hooks.
  void set_write_hooks(AtomicWriteHooks hooks);

 private:
  const std::filesystem::path data_dir_;
  const std::shared_ptr<detail::StoreHub> hub_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores_;
};

}  // namespace zavo
