/*
 * Writes either ready-made bytes or a CSV built from the stored days to a file picked in a dialog.
 * The CSV path goes from texts checked by read_drink_history_csv_texts, through a title row, to
 * rows appended day by day, and ends in the same atomic write as the other exports. Stored values
 * pass through page_count_of on the way in and page_number_text on the way out, so the numbers
 * match what the pages show. The store is visited only after the dialog has closed, and then in
 * slices, so neither the user nor a long history holds it for long.
 */
#include "core/drinks/statistics_export.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/app/localization.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/utf8.hpp"

namespace zavo {
namespace {

// How much CSV text one slice of days adds before the store is let go for other readers and
// writers (a drink being recorded waits for one slice at most).
constexpr std::size_t kCsvSliceBytes = 1 << 20;

std::string local_date_digits(const LocalDateTime& now) { return day_key(now); }

// On success the result is the path itself as JSON text. A native path may hold bytes that are not
// UTF-8, which JSON text cannot carry, hence the lossy conversion.
std::expected<Json, std::string> write_export(const std::filesystem::path& path, std::string_view bytes) {
  if (auto written = write_user_file_atomic(path, bytes); !written) {
    return std::unexpected(format_message(tr("err.export_write_failed"), {{"error", written.error()}}));
  }
  return Json(lossy_utf8(path.native()));
}

// Keeps three outcomes apart: a dialog that failed gives its error, a cancelled one gives JSON
// null, and a chosen path leads to the write. Callers must not take null for an error.
std::expected<Json, std::string> save_through_dialog(Dialogs& dialogs, const SaveDialogRequest& request,
                                                     std::string_view bytes) {
  auto chosen = dialogs.save_file(request);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  return write_export(**chosen, bytes);
}

// The white space and line ends the pages' engine trims from a numeric text.
bool is_page_space(char32_t c) {
  return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

// The code point that starts at `at` of a UTF-8 text (the store holds only valid UTF-8) and its
// length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  std::size_t next = at;
  // A sequence that does not decode counts as one byte of U+FFFD. That is no white space, so the
  // trimming loops stop there instead of cutting into it.
  if (const auto c = decode_utf8(text, next)) return {*c, next - at};
  return {0xFFFD, 1};
}

std::string_view trim_page_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = code_point_at(text, 0);
    if (!is_page_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // From the end the last character has to be found first: step back over continuation bytes
    // (10xxxxxx) to the lead byte. For a no-break space, C2 A0, this goes from A0 to C2, and both
    // bytes are removed together.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_page_space(code_point_at(text, start).first)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// An empty text is refused, so a prefix needs at least one digit after it. Characters that are no
// digit in any base get 99, which is above every radix used here.
bool all_digits_of(std::string_view text, int radix) {
  if (text.empty()) return false;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 10
                      : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                             : 99;
    if (digit >= radix) return false;
  }
  return true;
}

// A text read as a number the way the pages' engine reads it (Number(text)): white space around
// it ignored, an empty text 0, decimal with an optional sign and exponent, 0x/0o/0b integers,
// "Infinity"; anything else not a number.
double page_number_of_text(std::string_view whole) {
  constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
  const std::string_view text = trim_page_space(whole);
  if (text.empty()) return 0;
  // A prefix counts only without a sign and with something after it. "-0x10" and a bare "0x" go on
  // to the decimal reading, which stops at the "x" and gives NaN.
  if (text.size() > 2 && text[0] == '0') {
    // Setting bit 0x20 turns an upper-case letter into its lower-case form, so "0X1F" and "0x1f"
    // take the same branch.
    const char prefix = static_cast<char>(text[1] | 0x20);
    const int radix = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 0;
    if (radix != 0) {
      const std::string_view digits = text.substr(2);
      if (!all_digits_of(digits, radix)) return kNotANumber;
      if (radix == 16) {
        double value = 0;
        // from_chars takes hex digits without "0x", which is why the prefix was cut off. The digit
        // check above also keeps out "." and "p", which the hex format would otherwise accept:
        // "0x1F" gives 31.
        const auto [ptr, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::hex);
        return error == std::errc::result_out_of_range ? std::numeric_limits<double>::infinity() : value;
      }
      double value = 0;
      // Only digits below the radix are left, so subtracting '0' is enough: "0b101" runs 1, 2, 5.
      for (char c : digits) value = value * radix + (c - '0');
      return value;
    }
  }
  std::string_view body = text;
  const bool negative = body[0] == '-';
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  if (body == "Infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // digits [. digits] | . digits, then [eE][+-]digits
  std::size_t at = 0;
  // Returns the index after the run of digits that starts at `from`, or `from` itself when there
  // is none; the checks below rely on that to notice missing digits.
  const auto digits_from = [&](std::size_t from) {
    std::size_t to = from;
    while (to < body.size() && body[to] >= '0' && body[to] <= '9') ++to;
    return to;
  };
  const std::size_t whole_end = digits_from(0);
  // Digits on both sides of the point are counted together, so "5." and ".5" are numbers while "."
  // alone is not.
  std::size_t digits_seen = whole_end;
  at = whole_end;
  if (at < body.size() && body[at] == '.') {
    const std::size_t fraction_end = digits_from(at + 1);
    digits_seen += fraction_end - (at + 1);
    at = fraction_end;
  }
  if (digits_seen == 0) return kNotANumber;
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < body.size() && (body[exponent] == '+' || body[exponent] == '-')) ++exponent;
    const std::size_t exponent_end = digits_from(exponent);
    // An exponent mark needs digits after it: "1e" and "1e+" are not numbers, though "1" before
    // them is.
    if (exponent_end == exponent) return kNotANumber;
    at = exponent_end;
  }
  // Anything left over, as in "12 ml", makes the whole text no number; there is no reading of a
  // leading part.
  if (at != body.size()) return kNotANumber;
  // from_chars does not accept a leading "+", so the text is rebuilt with a minus only where there
  // was one, and a zero before a bare point: "+.5e1" becomes "0.5e1" and gives 5.
  std::string number = negative ? "-" : "";
  if (body[0] == '.') number += '0';
  number.append(body);
  double value = 0;
  const auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too large is infinite, too small zero: neither is a count a day can hold.
    return 0;
  }
  return value;
}

// The pages' reading of a stored count: a number, or a numeric text; null and "" are 0; anything
// else, a negative or an infinite number, 0.
double page_count_of(const Json* value) {
  if (value == nullptr) return 0;
  double n = 0;
  // Unsigned has to be asked first, because is_number_integer is also true for unsigned values.
  // Read as signed, a number above the int64 range would turn negative and end up as 0.
  if (value->is_number_unsigned()) {
    n = static_cast<double>(value->get<std::uint64_t>());
  } else if (value->is_number_integer()) {
    n = static_cast<double>(value->get<std::int64_t>());
  } else if (value->is_number_float()) {
    n = value->get<double>();
  } else if (value->is_null()) {
    n = 0;
  } else if (value->is_string()) {
    n = page_number_of_text(value->get_ref<const std::string&>());
  } else {
    return 0;
  }
  // NaN from an unreadable text fails isfinite, so it ends as 0 like a negative or infinite
  // number. Callers can rely on a finite value of zero or more.
  return std::isfinite(n) && n >= 0 ? n : 0;
}

// A cell of the CSV: quoted, its quotes doubled, and a text a spreadsheet would take for a formula
// ("=", "+", "-" or "@" first) led by an apostrophe.
void append_csv_cell(std::string& out, std::string_view text) {
  out += '"';
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Quoted like the text cells but with no apostrophe, since a number needs no escaping.
void append_csv_number(std::string& out, double value) {
  out += '"';
  out += page_number_text(value);
  out += '"';
}

}  // namespace

std::string page_number_text(double x) {
  if (x == 0 || !std::isfinite(x)) return x == 0 ? "0" : (std::isnan(x) ? "NaN" : (x < 0 ? "-Infinity" : "Infinity"));
  std::string out;
  if (x < 0) {
    out += '-';
    x = -x;
  }
  char buffer[64];
  // Without a precision to_chars gives the shortest digits that read back as the same double. The
  // scientific form is taken because digits and exponent can then be split and laid out again
  // below.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));  // d[.ddd]e±XX
  const std::size_t e = scientific.find('e');
  std::string digits(1, scientific[0]);
  if (e > 1) digits.append(scientific.substr(2, e - 2));
  // With the point moved before the first digit the exponent grows by one: 1500 is "1.5e+03", so
  // digits is "15", n is 4 and k is 2.
  const int n = std::atoi(std::string(scientific.substr(e + 1)).c_str()) + 1;  // x = 0.digits * 10^n
  const int k = static_cast<int>(digits.size());
  // A whole number is filled up with zeros: "15" with n 4 gets two and becomes "1500".
  if (k <= n && n <= 21) {
    out += digits;
    // The point falls inside the digits: 12.5 has the digits "125" and n 2, so two digits go
    // before the point.
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    // Small values get -n zeros after the point: 0.00025 has the digits "25" and n -3, which gives
    // "0.00025".
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // Exponent form for the rest, with n - 1 as the exponent again: 1e21 has n 22 and gives
    // "1e+21", 1e-7 has n -6 and gives "1e-7".
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

SaveDialogRequest stats_png_dialog(const LocalDateTime& now) {
  return SaveDialogRequest{std::string(tr("dialog.export_png.title")),
                           "zavo-statistics-" + local_date_digits(now) + ".png",
                           {{"PNG", {"png"}}}};
}

SaveDialogRequest drink_history_csv_dialog(const LocalDateTime& now) {
  return SaveDialogRequest{std::string(tr("dialog.export_csv.title")),
                           "zavo-drink-history-" + local_date_digits(now) + ".csv",
                           {{"CSV", {"csv"}}}};
}

std::expected<Json, std::string> save_stats_png(Dialogs& dialogs, const Clock& clock,
                                                std::span<const std::uint8_t> bytes) {
  // A view of the same bytes, not a copy. The length goes along, so zero bytes inside the picture
  // do not end it.
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return save_through_dialog(dialogs, stats_png_dialog(clock.local_now()), data);
}

std::expected<Json, std::string> save_drink_history_csv(Dialogs& dialogs, const Clock& clock,
                                                        std::string_view content) {
  return save_through_dialog(dialogs, drink_history_csv_dialog(clock.local_now()), content);
}

std::expected<DrinkHistoryCsvTexts, std::string> read_drink_history_csv_texts(const Json& value) {
  DrinkHistoryCsvTexts texts;
  const Json* columns = json_member(value, "columns");
  // The count must match exactly, since the rows below have a fixed number of cells.
  if (columns == nullptr || !columns->is_array() || columns->size() != texts.columns.size()) {
    return std::unexpected(std::string("expected `columns`, seven texts"));
  }
  for (std::size_t i = 0; i < texts.columns.size(); ++i) {
    if (!(*columns)[i].is_string()) return std::unexpected(std::string("expected `columns`, seven texts"));
    texts.columns[i] = (*columns)[i].get<std::string>();
  }
  const Json* yes = json_member(value, "yes");
  const Json* no = json_member(value, "no");
  if (yes == nullptr || !yes->is_string() || no == nullptr || !no->is_string()) {
    return std::unexpected(std::string("expected the texts `yes` and `no`"));
  }
  texts.yes = yes->get<std::string>();
  texts.no = no->get<std::string>();
  const Json* types = json_member(value, "types");
  for (std::size_t i = 0; i < kDrinkTypeWords.size(); ++i) {
    // A missing `types` is treated as a missing first name, so the error then names the first
    // drink type.
    const Json* name = types != nullptr ? json_member(*types, kDrinkTypeWords[i]) : nullptr;
    if (name == nullptr || !name->is_string()) {
      return std::unexpected("expected `types` to name the drink type " + std::string(kDrinkTypeWords[i]));
    }
    texts.types[i] = name->get<std::string>();
  }
  const Json* goal = json_member(value, "goal");
  if (goal == nullptr || !goal->is_number()) return std::unexpected(std::string("expected the number `goal`"));
  // A negative goal is accepted but becomes 0, and with a goal of 0 no day counts as reached.
  texts.fallback_goal = page_count_of(goal);
  return texts;
}

std::string drink_history_csv_head(const DrinkHistoryCsvTexts& texts) {
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < texts.columns.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_cell(out, texts.columns[i]);
  }
  out += "\r\n";
  return out;
}

// The key needs at least six characters, or substr throws std::out_of_range; both callers in this
// unit check for eight digits first.
void append_drink_history_csv_day(std::string& out, std::string_view key, const Json& value,
                                  const DrinkHistoryCsvTexts& texts) {
  // As the pages read a day: a bare number is its total; an object gives its total, goal and
  // drinks; anything else holds nothing.
  const double stored_goal = value.is_object() ? page_count_of(json_member(value, "goal")) : 0;
  const double total = value.is_number()   ? page_count_of(&value)
                       : value.is_object() ? page_count_of(json_member(value, "total"))
                                           : 0;
  const double goal = stored_goal <= 0 ? texts.fallback_goal : stored_goal;

  // The first four cells are the same for each drink of the day, so they are built once and copied
  // to the front of every row.
  std::string day;
  append_csv_cell(
      day, std::string(key.substr(0, 4)) + "-" + std::string(key.substr(4, 2)) + "-" + std::string(key.substr(6, 2)));
  day += ',';
  append_csv_number(day, total);
  day += ',';
  append_csv_number(day, goal);
  day += ',';
  // Without the test for a positive goal, a day with total 0 and goal 0 would count as reached.
  append_csv_cell(day, goal > 0 && total >= goal ? texts.yes : texts.no);

  // Set only once a drink has really been written, so a day whose entries are all skipped still
  // gets its one row.
  bool any = false;
  const Json* entries = value.is_object() ? json_member(value, "entries") : nullptr;
  if (entries != nullptr && entries->is_array()) {
    for (const Json& entry : *entries) {
      if (!entry.is_object()) continue;
      const Json* timestamp = json_member(entry, "timestamp");
      if (timestamp == nullptr || !timestamp->is_string()) continue;
      const double amount = page_count_of(json_member(entry, "amount"));
      if (!(amount > 0)) continue;
      std::size_t type = 0;  // water
      if (const Json* word = json_member(entry, "type"); word != nullptr && word->is_string()) {
        if (auto known = drink_type_from_word(word->get_ref<const std::string&>()))
          type = static_cast<std::size_t>(*known);
      }
      any = true;
      out += day;
      out += ',';
      append_csv_number(out, amount);
      out += ',';
      append_csv_cell(out, timestamp->get_ref<const std::string&>());
      out += ',';
      append_csv_cell(out, texts.types[type]);
      out += "\r\n";
    }
  }
  if (!any) {
    out += day;
    // Three empty cells fill the drink columns, keeping the row at seven cells like the title row.
    out += ",\"\",\"\",\"\"\r\n";
  }
}

namespace {

bool is_csv_day_key(std::string_view key) {
  if (key.size() != 8) return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string drink_history_csv(const Json& history, const DrinkHistoryCsvTexts& texts) {
  std::string out = drink_history_csv_head(texts);
  if (!history.is_object()) return out;
  for (const auto& [key, value] : history.items()) {
    // Members under any other key are passed over; the rows follow the order in which the object
    // gives its keys.
    if (is_csv_day_key(key)) append_drink_history_csv_day(out, key, value, texts);
  }
  return out;
}

std::expected<Json, std::string> save_drink_history_csv_from_store(Dialogs& dialogs, const Clock& clock, Store& history,
                                                                   const DrinkHistoryCsvTexts& texts) {
  auto chosen = dialogs.save_file(drink_history_csv_dialog(clock.local_now()));
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);

  // Only the keys are copied, since references into the store must not outlive the visit. Days
  // added after this moment are not in the file.
  const std::vector<std::string> keys = history.visit([](const Json& all) {
    std::vector<std::string> days;
    if (!all.is_object()) return days;
    for (const auto& [key, value] : all.items()) {
      if (is_csv_day_key(key)) days.push_back(key);
    }
    return days;
  });
  std::string out = drink_history_csv_head(texts);
  std::size_t next = 0;
  while (next < keys.size()) {
    next = history.visit([&](const Json& all) {
      const std::size_t start = out.size();
      std::size_t i = next;
      // The size is checked before each day, so a slice takes at least one day and the outer loop
      // always moves on. The last day may push the slice past the limit.
      for (; i < keys.size() && out.size() - start < kCsvSliceBytes; ++i) {
        // A day removed since the keys were read is left out.
        if (const Json* day = json_member(all, keys[i])) append_drink_history_csv_day(out, keys[i], *day, texts);
      }
      return i;
    });
  }
  return write_export(**chosen, out);
}

}  // namespace zavo
