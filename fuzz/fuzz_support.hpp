#pragma once
// What the sync and cloud snapshot targets share: the texts in en-US, the input read as JSON,
// a small local history that holds every kind of day, and the report of a broken invariant.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/app/localization.hpp"
#include "core/base/json.hpp"

namespace zavo::fuzz {

// The input as one JSON value, or nothing when it is not JSON.
inline std::optional<Json> read_input(const std::uint8_t* data, std::size_t size) {
  static const bool init = [] {
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
    return true;
  }();
  (void)init;
  auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A bare legacy total, a day with an undone id, a day with a legacy part and an offset, an empty day.
inline const Json& local_history() {
  static const Json history = *parse_json(R"({
    "20240101": 500,
    "20240102": {"schemaVersion": 1, "total": 450, "goal": 1500, "entries": [
      {"amount": 200, "requestId": "a1", "timestamp": "2024-01-02T09:00:00+08:00", "type": "water"},
      {"amount": 250, "requestId": "a2", "timestamp": "2024-01-02T10:00:00+08:00", "type": "tea"}],
      "revokedRequestIds": ["a0"]},
    "20240103": {"schemaVersion": 1, "total": 900, "goal": 2000, "legacyTotal": 300, "entries": [
      {"amount": 600, "requestId": "b1", "timestamp": "2024-01-03T09:00:00+08:00", "type": "water", "tzOffset": 480}]},
    "20240104": {"schemaVersion": 1, "total": 700, "goal": 1500, "entries": []}
  })");
  return history;
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace zavo::fuzz
