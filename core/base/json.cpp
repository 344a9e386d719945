/*
 * Parses JSON text under stricter rules than the library's own, writes it back as text and reads
 * typed values out of it. Parsing feeds the library's SAX events to a builder that grows the tree
 * in place and stops at the first broken rule, whose message becomes the error. Writing either
 * goes through the library's dump or appends straight to a string, falling back to dump for values
 * that need escapes or float formatting. Writers report failure by throwing std::invalid_argument,
 * while parse_json returns its error.
 */
#include "core/base/json.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

namespace zavo {
namespace {

// Builds the value itself so that depth, duplicate keys and non-finite numbers are judged while
// reading; nlohmann's own DOM parser would silently keep the last duplicate.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  // Keeps a reference, so the options must outlive the builder.
  explicit StrictBuilder(const JsonParseOptions& options) : options_(options) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    if (!std::isfinite(v)) return fail("number out of range (not finite)");
    return put(Json(v));
  }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    auto& keys = key_sets_.back();
    // key_sets_ has one entry per open container, arrays included, so its size is the current
    // nesting level. With a limit of 1, {"a":1,"a":2} is refused but {"a":{"b":1,"b":2}} passes.
    if (options_.reject_duplicate_keys && key_sets_.size() <= options_.duplicate_key_max_depth &&
        !keys.insert(k).second) {
      return fail("duplicate key \"" + k + "\"");
    }
    // Held until the member's value arrives; the next put() or open() moves it into the object.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Keeps the first message, so a reason set earlier by fail() is not replaced.
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  // Moves the tree out, so it can be called once, after a successful parse.
  Json result() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool put(Json value) {
    // With no container open the value is the whole document.
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
    } else {
      top.get_ref<Json::object_t&>().append_unordered(std::move(pending_key_), std::move(value));
    }
    return true;
  }
  bool open(Json container) {
    // The stack holds the containers already open. With max_depth 2, "[[1]]" passes at sizes 0 and
    // 1, and a third "[" is refused at size 2.
    if (stack_.size() >= options_.max_depth) return fail("nesting deeper than " + std::to_string(options_.max_depth));
    Json* slot;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else {
      Json& top = *stack_.back();
      if (top.is_array()) {
        top.push_back(std::move(container));
        slot = &top.back();
      } else {
        slot = &top.get_ref<Json::object_t&>().append_unordered(std::move(pending_key_), std::move(container));
      }
    }
    // The pointer stays valid because new elements go just into the innermost container: a parent
    // cannot grow, and so move its children, until this one is closed and popped.
    stack_.push_back(slot);
    // Arrays get a set too, though it stays empty, to keep this stack level with stack_.
    key_sets_.emplace_back();
    return true;
  }
  bool close() {
    // Members went in as they came; the object is put in key order once it is whole.
    if (Json& done = *stack_.back(); done.is_object()) done.get_ref<Json::object_t&>().seal();
    stack_.pop_back();
    key_sets_.pop_back();
    return true;
  }

  const JsonParseOptions& options_;
  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> key_sets_;
  std::string pending_key_;
  std::string error_;
};

std::string dump(const Json& value, int indent) {
  // The library would write NaN and infinity as null without complaint, so they are refused first.
  // The strict handler below throws on text that is not UTF-8.
  if (!is_finite_json(value)) throw std::invalid_argument("JSON value holds a non-finite number");
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& ex) {
    throw std::invalid_argument(ex.what());
  }
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, const JsonParseOptions& options) {
  StrictBuilder builder(options);
  bool ok = false;
  try {
    // The last two arguments refuse content after the value and treat comments as errors.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
  // The builder's message explains the refusal; the fixed text covers a failure that left none.
  if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.result();
}

std::string to_pretty_json(const Json& value) { return dump(value, 2); }
std::string to_compact_json(const Json& value) { return dump(value, -1); }
void append_compact_text(std::string& out, const std::string& text) {
  // Printable ASCII other than the quote and the backslash is written as it is; anything else
  // goes through the library's writer (escapes, UTF-8 checks).
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and meet the first test; where it is
    // unsigned, they meet the second.
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      // Nothing has been appended yet, so the library can write the whole string from its start,
      // quotes included.
      out += dump(Json(text), -1);
      return;
    }
  }
  out.push_back('"');
  out += text;
  out.push_back('"');
}

namespace {

template <class Number>
void append_number(std::string& out, Number n) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the conversion
  // always fits and its error code needs no test. to_chars writes no NUL, hence the explicit end.
  char buffer[24];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, done.ptr);
}

}  // namespace

// Recurses through containers and appends as it goes. If a nested value makes dump() throw, the
// text written before it remains in `out`, so a caller that catches must discard or cut it.
void append_compact_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact_text(out, key);
        out.push_back(':');
        append_compact_json(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      append_compact_text(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_unsigned:
      append_number(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer:
      append_number(out, value.get<std::int64_t>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    default:  // floating numbers and the rest: the library's own form
      out += dump(value, -1);
      return;
  }
}

std::string to_compact_json(const OrderedJson& value) {
  try {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception& ex) {
    throw std::invalid_argument(ex.what());
  }
}

bool is_finite_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
      // Iterating an object yields its member values, so one loop serves arrays and objects and
      // stops at the first bad number.
      for (const auto& item : value) {
        if (!is_finite_json(item)) return false;
      }
      return true;
    default:
      return true;
  }
}

std::optional<std::uint64_t> json_u64(const Json& value) {
  // Must come first: is_number_integer() is also true for unsigned numbers, and one above
  // INT64_MAX read as signed would turn negative and be refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 does not and gives nullopt instead of
    // wrapping to a negative number.
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> json_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::nullopt;
}

// The result points into `object`, so it must not be used after that object is destroyed or has
// members added or removed.
const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // The dump brings its own quotes and escapes. Invalid UTF-8 is replaced instead of throwing,
      // so building an error message does not itself fail on bad text.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "a value";
  }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  // For the string "x" and expected "a map" this gives: invalid type: string "x", expected a map.
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace zavo
