#pragma once
// One key set and saved as a unit of a store's file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace zavo {

// Sets `key` and saves, holding lock_updates(). When the set is refused, nothing changed. When
// the save fails (or throws, which then travels on), `previous` goes back into memory (none
// removes the key) without saving again, so a later deferred save cannot write a change that was
// reported as failed. `previous` is the value the caller read under lock_updates(). Answers the
// store's change count right after the set.
inline std::expected<std::uint64_t, std::string> set_and_save_key(Store& store, const std::string& key, Json value,
                                                                  const std::optional<Json>& previous) {
  const auto updating = store.lock_updates();
  auto put_back = [&] {
    if (previous) {
      (void)store.set(key, *previous);
    } else {
      store.remove(key);
    }
  };
  if (auto done = store.set(key, std::move(value)); !done) return std::unexpected(done.error());
  const std::uint64_t changed = store.generation();
  std::expected<void, std::string> saved;
  try {
    saved = store.save();
  } catch (...) {
    try {
      put_back();
    } catch (...) {
    }
    throw;
  }
  if (!saved) {
    put_back();
    return std::unexpected(saved.error());
  }
  return changed;
}

}  // namespace zavo
