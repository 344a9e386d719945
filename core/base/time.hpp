#pragma once
// Local time with its UTC offset, RFC 3339 texts and day keys.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavo {

using SystemTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;  // 0..999,999,999
  int weekday = 4;               // 0 = Sunday .. 6 = Saturday
  std::int32_t utc_offset_seconds = 0;

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// A calendar date without time.
struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  friend auto operator<=>(const LocalDate&, const LocalDate&) = default;
};

// Converts an instant to the local time of the process's time zone (TZ).
LocalDateTime to_local(SystemTime instant);

// Converts an instant with a fixed offset east of UTC.
LocalDateTime to_offset(SystemTime instant, std::int32_t utc_offset_seconds);

// The instant a local time names (using its own offset).
SystemTime to_instant(const LocalDateTime& local);

// "2026-12-14T09:05:03+01:00"; a fraction of 3, 6 or 9 digits only when the nanoseconds are not
// zero (the shortest of those that is exact); the offset is always "+hh:mm" or "-hh:mm", never "Z".
std::string format_rfc3339(const LocalDateTime& local);

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" (T or t, fraction 1-9 digits).
// The weekday of the result is computed from the date.
std::optional<LocalDateTime> parse_rfc3339(std::string_view text);
// An RFC 3339 date-time with an offset as a stored drink or a backup may carry it: parse_rfc3339,
// with a space also accepted between date and time.
bool is_rfc3339_date_time(std::string_view text);

// "%Y%m%d" of a local date, such as "20261214".
std::string day_key(const LocalDateTime& local);
std::string day_key(const LocalDate& date);
// Parses an eight-digit day key naming a real calendar date.
std::optional<LocalDate> parse_day_key(std::string_view key);

// Weekday of a calendar date, 0 = Sunday .. 6 = Saturday.
int weekday_of(const LocalDate& date);

// Whole milliseconds since the Unix epoch (rounded toward negative infinity).
std::int64_t unix_millis(SystemTime instant);
SystemTime from_unix_millis(std::int64_t millis);

}  // namespace zavo
