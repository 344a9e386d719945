#pragma once
// Strict JSON layer over nlohmann::json.
//
// `Json` keeps object keys in byte order, its members side by side (`SortedObject`, see
// sorted_object.hpp for what adding or taking out a member invalidates); `OrderedJson` keeps
// insertion order and is used for command answers written in their record's field order.
// Unsigned, signed and floating numbers stay apart: "1" parses as unsigned, "-1" as signed,
// "1.0" as floating.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/sorted_object.hpp"

namespace zavo {

using Json = nlohmann::basic_json<SortedObject>;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kJsonMaxDepth = 127;

struct JsonParseOptions {
  // Refuse an object that names the same key twice (otherwise the last one wins).
  bool reject_duplicate_keys = false;
  // With reject_duplicate_keys: only objects at this nesting level or above are judged (1 is
  // the outermost object); deeper ones keep the last of a repeated key.
  std::size_t duplicate_key_max_depth = static_cast<std::size_t>(-1);
  // Deepest allowed nesting of arrays and objects.
  std::size_t max_depth = kJsonMaxDepth;
};

// Parses one JSON text. Refuses trailing content, numbers that are not finite (such as 1e400),
// nesting deeper than `max_depth`, and duplicate keys when asked. The error is a readable text.
std::expected<Json, std::string> parse_json(std::string_view text, const JsonParseOptions& options = {});

// Pretty form with two-space indentation, keys in byte order, no trailing newline.
// Throws std::invalid_argument for a non-finite float or a string that is not UTF-8.
std::string to_pretty_json(const Json& value);
std::string to_compact_json(const Json& value);
std::string to_compact_json(const OrderedJson& value);
// Appends to_compact_json(value) to `out` (the same bytes, and the same exception), written
// directly for the common values: large histories are written in a fraction of the time.
void append_compact_json(std::string& out, const Json& value);
// The same for a JSON string holding `text` (a member name), without making a Json of it.
void append_compact_text(std::string& out, const std::string& text);

// True when no float anywhere inside `value` is NaN or infinite.
bool is_finite_json(const Json& value);

// Lenient typed readers: the value only when the JSON type matches exactly.
// A float is never an integer, even 1.0; a signed value is a u64 only when it is non-negative.
std::optional<std::uint64_t> json_u64(const Json& value);
std::optional<std::int64_t> json_i64(const Json& value);
std::optional<bool> json_bool(const Json& value);

// Member of an object, or nullptr when `object` is not an object or lacks `key`.
const Json* json_member(const Json& object, std::string_view key);

// A value as argument and reader messages name it: "null", "boolean `true`", "integer `3`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);
// "invalid type: <value>, expected <expected>".
std::string invalid_type_text(const Json& value, std::string_view expected);

}  // namespace zavo
