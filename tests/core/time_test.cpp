/*
 * Checks the conversions between instants, local times and text, and the clock that tests set by
 * hand. Instants are built from UTC parts by `utc`, so the expected texts do not depend on the
 * machine's zone. The zone table goes through `to_local`, which follows the process-wide TZ, so
 * `ScopedTz` sets it around each row.
 */
#include "core/base/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/base/clock.hpp"

namespace zavo {
namespace {

// Sets TZ for one test and restores the previous value afterwards.
class ScopedTz {
 public:
  // The old value is copied before `setenv`, which may invalidate the pointer from `getenv`.
  // `tzset` makes the C library take up the change.
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // An unset TZ is not the same as an empty one, so it is unset again instead of being set to "".
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The trailing zeros are the offset and the weekday; the latter is not worked out for the date.
SystemTime utc(int y, int mo, int d, int h, int mi, int s, std::uint32_t ns = 0) {
  return to_instant(LocalDateTime{y, mo, d, h, mi, s, ns, 0, 0});
}

TEST(Time, Rfc3339AndDayKeyUnderSeveralZones) {
  struct Case {
    const char* tz;
    SystemTime instant;
    const char* rfc3339;
    const char* day;
    int weekday;
  };
  // Most rows cross midnight: 20:00 UTC on 28 February 2024 is 01:30 on the 29th at +05:30.
  // Weekdays count from Sunday as 0.
  const Case cases[] = {
      {"UTC0", utc(2026, 12, 14, 8, 15, 58), "2026-12-14T08:15:58+00:00", "20261214", 1},
      {"Asia/Shanghai", utc(2026, 12, 14, 16, 0, 0), "2026-12-15T00:00:00+08:00", "20261215", 2},
      {"America/New_York", utc(2026, 12, 14, 3, 59, 59), "2026-12-13T22:59:59-05:00", "20261213", 0},
      {"America/New_York", utc(2026, 7, 4, 12, 0, 0), "2026-07-04T08:00:00-04:00", "20260704", 6},
      {"Asia/Kolkata", utc(2024, 2, 28, 20, 0, 0, 125'000'000), "2024-02-29T01:30:00.125+05:30", "20240229", 4},
      {"Pacific/Chatham", utc(2026, 1, 1, 0, 0, 0, 123'456'000), "2026-01-01T13:45:00.123456+13:45", "20260101", 4},
      {"America/St_Johns", utc(2026, 1, 1, 3, 0, 0, 1), "2025-12-31T23:30:00.000000001-03:30", "20251231", 3},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    const LocalDateTime local = to_local(c.instant);
    EXPECT_EQ(format_rfc3339(local), c.rfc3339) << c.tz;
    EXPECT_EQ(day_key(local), c.day) << c.tz;
    EXPECT_EQ(local.weekday, c.weekday) << c.tz;
    EXPECT_EQ(to_instant(local), c.instant) << c.tz;
  }
}

TEST(Time, FractionHasThreeSixOrNineDigitsOnlyWhenNeeded) {
  // The shortest group that loses nothing is used: 100 ms gives .100, while 123'456'700 ns needs
  // all nine digits.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "2026-12-14T08:00:00+00:00"},
      {100'000'000, "2026-12-14T08:00:00.100+00:00"},
      {1'000'000, "2026-12-14T08:00:00.001+00:00"},
      {1'000, "2026-12-14T08:00:00.000001+00:00"},
      {123'456'700, "2026-12-14T08:00:00.123456700+00:00"},
      {999'999'999, "2026-12-14T08:00:00.999999999+00:00"},
  };
  for (const auto& [ns, text] : cases) {
    EXPECT_EQ(format_rfc3339(to_offset(utc(2026, 12, 14, 8, 0, 0, ns), 0)), text);
  }
}

TEST(Time, ParsesRfc3339) {
  auto t = parse_rfc3339("2026-12-14T09:05:03.5-03:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->nanosecond, 500'000'000u);
  // The minus sign covers the minutes too: -12600 seconds, not -9000.
  EXPECT_EQ(t->utc_offset_seconds, -(3 * 3600 + 30 * 60));
  EXPECT_EQ(t->weekday, 1);
  EXPECT_EQ(format_rfc3339(*t), "2026-12-14T09:05:03.500-03:30");
  auto z = parse_rfc3339("2026-12-14T09:05:03Z");
  ASSERT_TRUE(z);
  EXPECT_EQ(format_rfc3339(*z), "2026-12-14T09:05:03+00:00");
  for (const char* bad : {"2026-02-30T00:00:00Z", "2026-12-14 09:05:03Z", "2026-12-14T24:00:00Z", "2026-12-14T09:05:03",
                          "2026-12-14T09:05:03.Z", "2026-12-14T09:05:03.1234567890Z", "2026-12-14T09:05:03+0100",
                          "2026-12-14T09:05:03+01:00x"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(Time, DayKeys) {
  EXPECT_EQ(parse_day_key("20240229"), (LocalDate{2024, 2, 29}));
  for (const char* bad : {"20230229", "2026121", "202612145", "2026-1-1", "20261301", "20261200", "abcdefgh"}) {
    EXPECT_FALSE(parse_day_key(bad)) << bad;
  }
  EXPECT_EQ(day_key(LocalDate{987, 1, 2}), "09870102");
  EXPECT_EQ(weekday_of(LocalDate{1970, 1, 1}), 4);
  // A date before 1970 has a negative day count, whose plain remainder could be negative.
  EXPECT_EQ(weekday_of(LocalDate{1969, 12, 28}), 0);
}

TEST(Time, UnixMillisFloorsBeforeTheEpoch) {
  // Truncating towards zero would give 0 here.
  EXPECT_EQ(unix_millis(SystemTime{std::chrono::nanoseconds{-1}}), -1);
  EXPECT_EQ(unix_millis(SystemTime{std::chrono::nanoseconds{1'999'999}}), 1);
  EXPECT_EQ(from_unix_millis(1734163200123), SystemTime{std::chrono::milliseconds{1734163200123}});
}

TEST(Time, VirtualClockMovesOnlyWhenTold) {
  // One hour east of UTC, the local time is 00:59:59 on the next day.
  VirtualClock clock(utc(2026, 12, 14, 23, 59, 59), 3600);
  EXPECT_EQ(day_key(clock.local_now()), "20261215");
  const auto mono = clock.monotonic();
  clock.sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(clock.monotonic() - mono, std::chrono::seconds(2));
  clock.set_now(utc(2020, 1, 1, 0, 0, 0));
  EXPECT_EQ(clock.monotonic() - mono, std::chrono::seconds(2)) << "setting the wall clock leaves monotonic time";
  EXPECT_EQ(format_rfc3339(clock.local_now()), "2020-01-01T01:00:00+01:00");
}

}  // namespace
}  // namespace zavo
