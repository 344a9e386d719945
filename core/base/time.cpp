/*
 * Converts between instants, calendar fields with an offset, and their texts, using day counts
 * from 1970-01-01 as the common ground. An instant is split into seconds and nanoseconds, shifted
 * by the offset and broken into fields; to_instant runs the same path backwards. The system's time
 * zone is asked only for the offset, so local and fixed-offset times are computed by the same
 * code. The parsers check digits and separators first and calendar ranges after, and give nothing
 * for a text that fails either.
 */
#include "core/base/time.hpp"

#include <ctime>
#include <cstdio>

#include "core/base/second_fraction.hpp"

namespace zavo {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years: -1 gives era -1 and year 399 within it, which keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March, from month lengths that repeat every five months as 153 days: 1 March
  // gives 0 and 1 January (1530 + 2) / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01: that date has era 4, yoe 369 and doe
  // 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365. On the last day of an era,
  // 146096 - 100 + 4 - 1 = 145999, which gives year 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February, and the next line moves
  // these two back into the following calendar year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Day 0 was a Thursday, hence the 4. Below -4 the remainder is zero or negative, so the second
// form shifts it into 0..6: day -5 gives 0 + 6, a Saturday.
int weekday_from_days(std::int64_t z) { return static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6); }

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be in 1..12, since it indexes the table; the callers check it first.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Splits an instant into whole seconds and the nanoseconds within that second (floor).
void split(SystemTime instant, std::int64_t& secs, std::uint32_t& nanos) {
  const std::int64_t ns = instant.time_since_epoch().count();
  // Integer division rounds toward zero, so instants before 1970 need the correction below: -1 ns
  // first gives second 0 with remainder -1, then second -1 with 999,999,999 ns.
  secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  nanos = static_cast<std::uint32_t>(rem);
}

LocalDateTime from_local_seconds(std::int64_t local_secs, std::uint32_t nanos, std::int32_t offset) {
  // The same rounding down for days: -3600 seconds becomes day -1 with 82800 seconds, which is
  // 23:00 on 1969-12-31.
  std::int64_t days = local_secs / 86400;
  std::int64_t sod = local_secs % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  LocalDateTime out;
  civil_from_days(days, out.year, out.month, out.day);
  out.hour = static_cast<int>(sod / 3600);
  out.minute = static_cast<int>(sod / 60 % 60);
  out.second = static_cast<int>(sod % 60);
  out.nanosecond = nanos;
  out.weekday = weekday_from_days(days);
  out.utc_offset_seconds = offset;
  return out;
}

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  // The bounds check comes before any character is read. Signs and spaces are refused, and out is
  // written only when every digit was good.
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

LocalDateTime to_offset(SystemTime instant, std::int32_t utc_offset_seconds) {
  std::int64_t secs;
  std::uint32_t nanos;
  split(instant, secs, nanos);
  // The offset is added before the split into days, so the date and weekday roll over with the
  // local clock and not with UTC.
  return from_local_seconds(secs + utc_offset_seconds, nanos, utc_offset_seconds);
}

LocalDateTime to_local(SystemTime instant) {
  std::int64_t secs;
  std::uint32_t nanos;
  split(instant, secs, nanos);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // Falls back to UTC when the system cannot convert the time. Otherwise only the offset in force
  // at that instant is taken from tm, so daylight saving time is respected.
  if (localtime_r(&t, &tm) == nullptr) return to_offset(instant, 0);
  return to_offset(instant, static_cast<std::int32_t>(tm.tm_gmtoff));
}

SystemTime to_instant(const LocalDateTime& local) {
  const std::int64_t days =
      days_from_civil(local.year, static_cast<unsigned>(local.month), static_cast<unsigned>(local.day));
  // Local time minus its offset is UTC: 09:00 at +01:00 is 08:00. The stored weekday plays no
  // part.
  const std::int64_t secs =
      days * 86400 + local.hour * 3600 + local.minute * 60 + local.second - local.utc_offset_seconds;
  return SystemTime{nanoseconds{secs * 1'000'000'000 + local.nanosecond}};
}

std::string format_rfc3339(const LocalDateTime& t) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                        t.second);
  std::string out(buf, static_cast<std::size_t>(n));
  out += format_second_fraction(t.nanosecond);
  const std::int32_t off = t.utc_offset_seconds;
  // Hours and minutes are taken from the magnitude and the sign written once: -5400 gives
  // "-01:30", where dividing the negative number would also put a sign on the minutes.
  const std::int32_t abs_off = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', abs_off / 3600, abs_off / 60 % 60);
  out += buf;
  return out;
}

std::optional<LocalDateTime> parse_rfc3339(std::string_view s) {
  LocalDateTime t;
  // The length test stands before the first fixed index, so the separators can be read directly;
  // the order of these conditions matters.
  if (!digits(s, 0, 4, t.year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, t.month) || s[7] != '-' ||
      !digits(s, 8, 2, t.day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, t.hour) || s[13] != ':' ||
      !digits(s, 14, 2, t.minute) || s[16] != ':' || !digits(s, 17, 2, t.second)) {
    return std::nullopt;
  }
  // The month is checked before days_in_month uses it as an index. A leap second, written as 60,
  // is refused.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::uint32_t frac = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // A tenth digit is refused; nine digits also keep frac within 32 bits.
      if (pos - start >= 9) return std::nullopt;
      frac = frac * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales the digits up to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times,
    // giving 500,000,000.
    for (std::size_t i = pos - start; i < 9; ++i) frac *= 10;
    t.nanosecond = frac;
  }
  if (pos >= s.size()) return std::nullopt;
  // Either form of offset must end the text exactly, so anything after it makes the whole text
  // invalid.
  if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    t.utc_offset_seconds = 0;
  } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    t.utc_offset_seconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  t.weekday = weekday_of(LocalDate{t.year, t.month, t.day});
  return t;
}

bool is_rfc3339_date_time(std::string_view text) {
  // Only a space at index 10 is replaced, in a copy; the rest must still meet parse_rfc3339's
  // rules.
  if (text.size() > 10 && text[10] == ' ') {
    std::string copy(text);
    copy[10] = 'T';
    return parse_rfc3339(copy).has_value();
  }
  return parse_rfc3339(text).has_value();
}

std::string day_key(const LocalDate& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

std::string day_key(const LocalDateTime& local) { return day_key(LocalDate{local.year, local.month, local.day}); }

std::optional<LocalDate> parse_day_key(std::string_view key) {
  LocalDate d;
  if (key.size() != 8 || !digits(key, 0, 4, d.year) || !digits(key, 4, 2, d.month) || !digits(key, 6, 2, d.day)) {
    return std::nullopt;
  }
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) return std::nullopt;
  return d;
}

int weekday_of(const LocalDate& d) {
  return weekday_from_days(days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)));
}

std::int64_t unix_millis(SystemTime instant) {
  // floor matters before 1970: -1 ns gives -1 ms, where a plain duration_cast would give 0.
  return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}

SystemTime from_unix_millis(std::int64_t millis) {
  return SystemTime{std::chrono::duration_cast<nanoseconds>(std::chrono::milliseconds{millis})};
}

}  // namespace zavo
