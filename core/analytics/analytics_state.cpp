/*
 * Reads and writes the analytics state as JSON text and holds the rules for changing its counters.
 * parse_state accepts what serialize_state writes, but rejects the whole text when a known field
 * has the wrong type, so a caller never gets a half-read state. The counting functions change the
 * State passed in and leave saving to the caller. The rest are helpers for install channels,
 * environment values and calendar dates; they report missing or unusable input as an empty
 * optional.
 */
#include "core/analytics/analytics_state.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/base/json.hpp"
#include "core/base/utf8.hpp"

namespace zavo {
namespace {

// The code points with the Unicode White_Space property. The zero-width space U+200B is not one of
// them, so a text holding it is not blank.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// An absent value is written as null, so its key still appears in the file.
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Spots a key named twice at the top level (within nested objects the last one wins).
class TopLevelKeys final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // The comma raises the depth and then yields true, which tells the parser to go on.
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& k) override {
    // Depth 1 with a key can only be the root object, since an object inside a list is already at
    // depth 2. Returning false stops the parse, and duplicate_ tells this stop from a syntax
    // error.
    if (depth_ == 1 && !seen_.insert(k).second) {
      duplicate_ = k;
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<std::string> duplicate_;

 private:
  int depth_ = 0;
  std::set<std::string> seen_;
};

// Null is a success that holds no value; only other types are errors. The text is not checked as a
// date, and parse_state uses this for the install channel too.
std::expected<std::optional<std::string>, std::string> read_date(const Json& value, std::string_view key) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return std::unexpected("`" + std::string(key) + "` is neither a text nor null");
}

}  // namespace

// OrderedJson keeps the order of insertion, so the keys come out in the order of the lines below.
std::string serialize_state(const State& s) {
  OrderedJson counters = OrderedJson::object();
  for (const auto& [name, value] : s.counters) counters[name] = value;
  OrderedJson root = OrderedJson::object();
  root["client_id"] = s.client_id;
  root["enabled"] = s.enabled;
  root["first_open_date"] = optional_text(s.first_open_date);
  root["last_active_date"] = optional_text(s.last_active_date);
  root["active_days"] = s.active_days;
  root["goal_day"] = optional_text(s.goal_day);
  root["guide_status"] = s.guide_status;
  root["install_channel"] = optional_text(s.install_channel);
  root["counters"] = std::move(counters);
  return root.dump(2);
}

// A missing key keeps the default of State and an unknown key is ignored, so texts with fewer or
// more fields still load.
std::expected<State, std::string> parse_state(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& root = *parsed;
  if (!root.is_object()) return std::unexpected(std::string("not a JSON object"));
  TopLevelKeys keys;
  // The parsed tree holds one value per key and can no longer show a repetition, so the raw text
  // is walked a second time. A failure without a duplicate is ignored here, as the syntax was
  // already checked above.
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &keys) && keys.duplicate_) {
    return std::unexpected("key \"" + *keys.duplicate_ + "\" occurs twice");
  }

  State s;
  if (const Json* v = json_member(root, "client_id")) {
    if (!v->is_string()) return std::unexpected(std::string("`client_id` is not a text"));
    s.client_id = v->get<std::string>();
  }
  if (const Json* v = json_member(root, "enabled")) {
    auto b = json_bool(*v);
    if (!b) return std::unexpected(std::string("`enabled` is not a boolean"));
    s.enabled = *b;
  }
  // Four fields with the same rule, text or null, each paired with the address of its place in s.
  for (auto [key, field] :
       {std::pair{"first_open_date", &s.first_open_date}, std::pair{"last_active_date", &s.last_active_date},
        std::pair{"goal_day", &s.goal_day}, std::pair{"install_channel", &s.install_channel}}) {
    if (const Json* v = json_member(root, key)) {
      auto date = read_date(*v, key);
      if (!date) return std::unexpected(date.error());
      *field = std::move(*date);
    }
  }
  if (const Json* v = json_member(root, "active_days")) {
    auto days = json_u64(*v);
    if (!days) return std::unexpected(std::string("`active_days` is not a non-negative integer"));
    s.active_days = *days;
  }
  if (const Json* v = json_member(root, "guide_status")) {
    if (!v->is_string()) return std::unexpected(std::string("`guide_status` is not a text"));
    s.guide_status = v->get<std::string>();
  }
  if (const Json* v = json_member(root, "counters")) {
    if (!v->is_object()) return std::unexpected(std::string("`counters` is not an object"));
    for (const auto& [name, value] : v->items()) {
      auto n = json_i64(value);
      // One bad counter rejects the whole state, and the message names it.
      if (!n) return std::unexpected("counter `" + name + "` is not a 64-bit integer");
      s.counters[name] = *n;
    }
  }
  return s;
}

// A new name starts at 0 and becomes 1. The addition is done unsigned because signed overflow is
// undefined: 9223372036854775807 wraps to the lowest value and is then set to 0. A negative stored
// value also ends at 0, as -5 + 1 = -4 is not positive.
void increment_counter(State& state, const std::string& name) {
  std::int64_t& value = state.counters[name];
  const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + 1u);
  value = next > 0 ? next : 0;
}

void count_goal_reached_day(State& state, const std::string& today) {
  // An empty goal_day equals no text, so the first call counts. Later calls with the same date do
  // nothing; any different date counts, even an earlier one.
  if (state.goal_day == today) return;
  state.goal_day = today;
  increment_counter(state, "goal_reached_days");
}

// Lowers capitals and drops whatever is not an ASCII letter, digit, '_' or '-': "Web Store!"
// becomes "webstore". At most 32 characters are kept, and nothing kept means no channel.
std::optional<std::string> normalize_install_channel(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (kept.size() == 32) break;
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (lower || digit || c == '_' || c == '-') {
      kept += c;
    } else if (upper) {
      kept += static_cast<char>(c - 'A' + 'a');
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// The variable is looked up at each call, not when the reader is made. Text that is not valid
// UTF-8 is treated like an unset variable.
EnvReader process_env_reader() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  };
}

std::optional<std::string> env_or_default(const EnvReader& env, const std::string& name,
                                          std::optional<std::string_view> fallback) {
  // A blank variable falls through to the fallback. The UTF-8 check is repeated because env may be
  // any reader, not just the one above. The value is returned with its outer spaces intact.
  if (auto value = env(name); value && is_valid_utf8(*value) && !is_blank(*value)) return value;
  if (fallback && !is_blank(*fallback)) return std::string(*fallback);
  return std::nullopt;
}

// Empty text is blank. decode_utf8 has to move i forward, as the loop has no step of its own; a
// broken sequence makes the text not blank.
bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = decode_utf8(text, i);
    if (!c || !is_unicode_space(*c)) return false;
  }
  return true;
}

// Zero padding gives 2026-03-07, so for four-digit years the texts sort in date order.
std::string date_string(const LocalDateTime& local) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.year, local.month, local.day);
  return text;
}

std::optional<LocalDate> parse_date_string(std::string_view text) {
  // Year of four digits, month and day of one or two digits.
  int parts[3] = {0, 0, 0};
  const std::size_t max_digits[3] = {4, 2, 2};
  std::size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    std::size_t digits = 0;
    // The digit limit also keeps the number small. In "2026-123-01" the month stops at 12, the
    // next character is '3' instead of '-', and the text is rejected.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < max_digits[p]) {
      parts[p] = parts[p] * 10 + (text[i] - '0');
      ++i, ++digits;
    }
    // The year needs all four digits, so "26-03-07" fails while "2026-3-7" is accepted.
    if (digits == 0 || (p == 0 && digits != 4)) return std::nullopt;
    if (p < 2) {
      if (i >= text.size() || text[i] != '-') return std::nullopt;
      ++i;
    }
  }
  // Anything after the day, even a space, makes the text invalid.
  if (i != text.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(parts[0]), std::chrono::month(parts[1]),
                                        std::chrono::day(parts[2])};
  // Rejects dates the calendar does not have, such as 2026-02-30.
  if (!ymd.ok()) return std::nullopt;
  return LocalDate{parts[0], parts[1], parts[2]};
}

// Counts calendar days, so clock changes play no part: 2026-02-27 to 2026-03-02 is 3, and the
// reverse is -3. Both dates must exist, as those from parse_date_string do.
std::int64_t days_between(const LocalDate& from, const LocalDate& to) {
  using namespace std::chrono;
  const sys_days a{year(from.year) / month(from.month) / day(from.day)};
  const sys_days b{year(to.year) / month(to.month) / day(to.day)};
  return (b - a).count();
}

}  // namespace zavo
