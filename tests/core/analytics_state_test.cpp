/*
 * Pins the saved analytics state: first its JSON text, counters, channel names, settings lookup
 * and dates through plain function calls, then the client's handling of the file on disk. The disk
 * tests simulate a restart with `start()`, which destroys the running client and builds another
 * over the same folder, so client state that survives must have come from the file. A reference
 * from an earlier `start()` is dead after the next one, so values needed later are copied out
 * first. Saves are checked by reading the file back, uploads by draining the executor.
 */
#include "core/analytics/analytics_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "analytics_test_support.hpp"

namespace zavo {
namespace {

using namespace analytics_testing;

TEST(AnalyticsStateFormat, WritesTheNineKeysInFieldOrder) {
  State s;
  s.client_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  s.enabled = false;
  s.first_open_date = "2026-03-01";
  s.last_active_date = "2026-03-10";
  s.active_days = 4;
  s.guide_status = "in_progress";
  s.install_channel = "beta";
  // Inserted out of order on purpose. The expected text has byte order, where capitals come before
  // small letters: `Upper`, `drink_ml_total`, `zeta`.
  s.counters = {{"zeta", -3}, {"drink_ml_total", 1500}, {"Upper", 1}};
  EXPECT_EQ(serialize_state(s),
            "{\n"
            "  \"client_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"enabled\": false,\n"
            "  \"first_open_date\": \"2026-03-01\",\n"
            "  \"last_active_date\": \"2026-03-10\",\n"
            "  \"active_days\": 4,\n"
            "  \"goal_day\": null,\n"
            "  \"guide_status\": \"in_progress\",\n"
            "  \"install_channel\": \"beta\",\n"
            "  \"counters\": {\n"
            "    \"Upper\": 1,\n"
            "    \"drink_ml_total\": 1500,\n"
            "    \"zeta\": -3\n"
            "  }\n"
            "}");

  // Covers the defaults and the escaping: unset optionals print as `null`, an empty counter map
  // stays on one line as `{}`, non-ASCII text passes through as is, and the quote and newline are
  // escaped.
  State plain;
  plain.client_id = "x";
  plain.guide_status = "引导\"\n";
  EXPECT_EQ(serialize_state(plain),
            "{\n  \"client_id\": \"x\",\n  \"enabled\": true,\n  \"first_open_date\": null,\n"
            "  \"last_active_date\": null,\n  \"active_days\": 0,\n  \"goal_day\": null,\n"
            "  \"guide_status\": \"引导\\\"\\n\",\n  \"install_channel\": null,\n  \"counters\": {}\n}");

  auto back = parse_state(serialize_state(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(AnalyticsStateFormat, ReadsMissingAndExtraKeysLeniently) {
  // The whitespace sits in an ordinary literal because escapes inside a raw string would stay as
  // backslashes. The value of `m` is the lowest 64-bit integer; reading its digits as a positive
  // number and negating afterwards would overflow.
  auto s = parse_state(R"({"client_id": "abc", "active_days": 7, "extra": [1, {"a": 2}],
                           "counters": {"n": 1, "n": 5, "m": -9223372036854775808}})"
                       " \t\r\n");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->client_id, "abc");
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->active_days, 7u);
  EXPECT_EQ(s->guide_status, "not_shown");
  EXPECT_FALSE(s->first_open_date);
  // A repeated counter name takes its last value.
  EXPECT_EQ(s->counters,
            (std::map<std::string, std::int64_t>{{"m", std::numeric_limits<std::int64_t>::min()}, {"n", 5}}));

  auto empty = parse_state("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, State{});
  // Only the JSON type of these two is checked. An unknown status or a text that is no date still
  // loads, so code using them can't assume a valid value.
  auto any_status = parse_state(R"({"guide_status": "whatever", "first_open_date": "not a date"})");
  ASSERT_TRUE(any_status);
  EXPECT_EQ(any_status->guide_status, "whatever");
}

TEST(AnalyticsStateFormat, RefusesTheWholeFileOnAnyBadValue) {
  // One bad value refuses everything, with no partial result. The two long numbers are 2^64 and
  // 2^63, each one past the top of its range. `2.0` and `1e2` are refused though whole, a repeated
  // top-level key is refused although a repeated counter name is not, and the form feed fails
  // because JSON does not count it as whitespace.
  const char* cases[] = {
      R"({"active_days": -1})",
      R"({"active_days": 1.5})",
      R"({"active_days": 2.0})",
      R"({"active_days": 18446744073709551616})",
      R"({"counters": {"a": "1"}})",
      R"({"counters": {"a": 1e2}})",
      R"({"counters": {"a": 9223372036854775808}})",
      R"({"counters": []})",
      R"({"enabled": null})",
      R"({"enabled": 0})",
      R"({"client_id": null})",
      R"({"guide_status": 1})",
      R"({"goal_day": 20260310})",
      R"({"install_channel": false})",
      R"({"enabled": true, "enabled": false})",
      R"({"enabled": true}x)",
      R"({"enabled": true})"
      "\f",
      R"({"enabled": true)",
      R"([])",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_state(text)) << text;
}

TEST(AnalyticsStateCounters, IncrementWrapsToZeroAndGoalDayCountsOnce) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // A missing counter counts as 0 and becomes 1. Any negative start gives 0, so -5 does not become
  // -4, and the maximum also gives 0 because adding 1 would be signed overflow, which is undefined
  // in C++.
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {std::nullopt, 1}, {0, 1}, {41, 42}, {-1, 0}, {-5, 0}, {kMax, 0}, {kMax - 1, kMax}};
  for (const auto& [start, expected] : cases) {
    State s;
    if (start) s.counters["c"] = *start;
    increment_counter(s, "c");
    EXPECT_EQ(s.counters["c"], expected) << (start ? std::to_string(*start) : "absent");
  }

  State s;
  // `goal_day` remembers the last day counted. The repeated call for 2026-03-10 leaves the counter
  // at 1, and only the new date moves it to 2.
  count_goal_reached_day(s, "2026-03-10");
  count_goal_reached_day(s, "2026-03-10");
  EXPECT_EQ(s.counters["goal_reached_days"], 1);
  EXPECT_EQ(s.goal_day, "2026-03-10");
  count_goal_reached_day(s, "2026-03-11");
  EXPECT_EQ(s.counters["goal_reached_days"], 2);
}

TEST(AnalyticsStateChannel, NormalizesToLowerCaseSlug) {
  // Characters outside the slug are dropped, not replaced: the inner space of `My-Store_2 x`
  // vanishes and gives `my-store_2x`. Accented letters are not folded, so `Café` becomes `caf`.
  // The result is cut at 32 characters, and an empty result means no channel.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Beta Channel! ", "betachannel"},
      {" My-Store_2 x ", "my-store_2x"},
      {"***", std::nullopt},
      {"", std::nullopt},
      {"渠道", std::nullopt},
      {"Café", "caf"},
      {std::string(40, 'A'), std::string(32, 'a')},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_install_channel(input), expected) << input;
}

TEST(AnalyticsStateConfig, EnvironmentOverridesUnlessBlank) {
  std::map<std::string, std::string> env;
  EnvReader reader = [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string_view> fallback;
    std::optional<std::string> expected;
  };
  // Blank includes the Unicode spaces U+3000 and U+00A0, and a value that is not valid UTF-8 also
  // gives way to the fallback. A usable value comes back untrimmed, as `" x "` shows. A blank
  // fallback counts as none.
  const Case cases[] = {
      {std::nullopt, "built-in", "built-in"},     {"   ", "built-in", "built-in"},
      {"\u3000\t\u00a0", "built-in", "built-in"}, {" x ", "built-in", " x "},
      {"\xff", "built-in", "built-in"},           {std::nullopt, "  ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt}, {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    env.clear();
    if (c.value) env["V"] = *c.value;
    EXPECT_EQ(env_or_default(reader, "V", c.fallback), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(AnalyticsStateDates, ParsesAndCountsCalendarDays) {
  // Month and day may have one digit, but the year needs four, and the date must exist in the
  // calendar.
  EXPECT_EQ(parse_date_string("2026-03-10"), (LocalDate{2026, 3, 10}));
  EXPECT_EQ(parse_date_string("2026-3-1"), (LocalDate{2026, 3, 1}));
  for (const char* bad : {"2026-02-30", "20260310", "2026-03-10x", "26-03-10", "", "2026-13-01"}) {
    EXPECT_FALSE(parse_date_string(bad)) << bad;
  }
  // 2026 is not a leap year, so the steps are Feb 28, Mar 1 and Mar 2, which makes 3. The sign
  // follows the argument order.
  EXPECT_EQ(days_between({2026, 2, 27}, {2026, 3, 2}), 3);
  EXPECT_EQ(days_between({2026, 3, 2}, {2026, 2, 27}), -3);
  EXPECT_EQ(date_string(LocalDateTime{2026, 3, 9, 23, 59, 0, 0, 1, 0}), "2026-03-09");
}

// The client's handling of the file itself.
class AnalyticsStateFile : public AnalyticsFixture {};

TEST_F(AnalyticsStateFile, FreshInstallationLoadsDefaultsAndWritesNothing) {
  auto& a = start();
  State s = a.snapshot();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.guide_status, "not_shown");
  EXPECT_TRUE(s.counters.empty());
  // A version 4 UUID in text form: 36 characters with the dashes, and the version digit at index
  // 14, after 8 + 1 + 4 + 1 characters.
  ASSERT_EQ(s.client_id.size(), 36u);
  EXPECT_EQ(s.client_id[14], '4');
  EXPECT_EQ(s.client_id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_FALSE(fs::exists(state_file()));

  // The first save writes the client id; a later process keeps it.
  a.set_enabled(false);
  EXPECT_EQ(slurp(state_file()), serialize_state(State{s.client_id, false}));
  EXPECT_EQ(start().snapshot().client_id, s.client_id);
  EXPECT_FALSE(start().is_enabled());
}

TEST_F(AnalyticsStateFile, EmptyClientIdIsReplacedAndExtraKeysAreDroppedAtTheNextSave) {
  fs::create_directories(data_);
  spit(state_file(), R"({"client_id": "", "enabled": true, "surplus": 1, "counters": {"a": 3}})");
  auto& a = start();
  const std::string id = a.snapshot().client_id;
  EXPECT_EQ(id.size(), 36u);
  // The switch is already on; the call is here to cause a save, which must write the new id and
  // keep counter `a`.
  a.set_enabled(true);
  State expected{id};
  expected.counters["a"] = 3;
  EXPECT_EQ(slurp(state_file()), serialize_state(expected));
}

TEST_F(AnalyticsStateFile, UnreadableFileKeepsAnalyticsOffAndIsMovedAside) {
  fs::create_directories(data_);
  // Only `active_days` is bad. The readable `client_id` is still not salvaged, as the last check
  // of this test shows.
  const std::string bad = R"({"client_id": "keep-me", "enabled": false, "active_days": -1})";
  spit(state_file(), bad);
  ::testing::internal::CaptureStderr();
  auto& a = start();
  EXPECT_FALSE(a.is_enabled());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[analytics] "), std::string::npos) << err;

  // The bad file is kept beside, byte for byte; the off state is written in its place at once,
  // and nothing is sent while off.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data_)) {
    if (entry.path() != state_file()) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  // The stamp is the fixture's virtual clock, noon UTC on 2026-03-10. Matching only the start
  // leaves room for a suffix.
  EXPECT_TRUE(kept[0].filename().string().starts_with("desktop-analytics.json.corrupt-20260310T120000Z"));
  EXPECT_EQ(slurp(kept[0]), bad);
  auto written = parse_state(slurp(state_file()));
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->enabled);
  const std::string client_id = written->client_id;
  a.track_event("app_open", Json::object());
  EXPECT_TRUE(uploads().empty());

  // The opt-out holds across two restarts, with the same client id and no new file aside.
  for (int restart = 1; restart <= 2; ++restart) {
    auto& again = start();
    EXPECT_FALSE(again.is_enabled()) << "restart " << restart;
    EXPECT_EQ(again.snapshot().client_id, client_id) << "restart " << restart;
    again.track_event("app_open", Json::object());
  }
  EXPECT_TRUE(uploads().empty());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(data_)) ++files;
  // The state file plus the one moved aside. A third would mean a restart had refused the file
  // written by the client itself.
  EXPECT_EQ(files, 2u);

  // The user can switch it on again.
  auto& b = start();
  b.set_enabled(true);
  auto saved = parse_state(slurp(state_file()));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->enabled);
  EXPECT_NE(saved->client_id, "keep-me");
  (void)a;
}

TEST_F(AnalyticsStateFile, FailedSaveIsLoggedAndTheChangeIsKeptForTheNextSave) {
  // The data folder's place is taken by a file: the folder cannot be made, the save fails.
  fs::create_directories(root_);
  spit(data_, "not a folder");
  auto& a = start();
  ::testing::internal::CaptureStderr();
  a.track_event("guide_shown", Json::object());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[analytics] writing the local state failed: "), std::string::npos) << err;
  EXPECT_EQ(a.snapshot().guide_status, "in_progress");
  EXPECT_EQ(uploads().size(), 1u);  // the event still goes out

  fs::remove(data_);
  fs::create_directories(data_);
  // This event's save must also carry the guide status from the failed one, which until now lived
  // only in memory.
  a.track_event("notification_shown", Json::object());
  auto saved = parse_state(slurp(state_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->guide_status, "in_progress");
  EXPECT_EQ(saved->counters["notif_shown_count"], 1);
}

TEST_F(AnalyticsStateFile, AnOptOutThatCannotBeSavedIsAnErrorAndLandsLater) {
  using namespace std::chrono_literals;
  fs::create_directories(data_);
  const auto on_disk = [&] { return parse_state(slurp(state_file())); };
  ::testing::internal::CaptureStderr();

  // A folder in the file's place makes every write fail at its rename, as a full disk would.
  auto& a = start();
  (void)a.snapshot();  // loaded before the folder appears
  fs::create_directories(state_file());
  // The call reports the failed write but still changes the switch in memory, so an error here
  // does not mean the old setting remains in force.
  auto answer = a.set_enabled(false);
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("Is a directory"), std::string::npos) << answer.error();
  EXPECT_FALSE(a.is_enabled()) << "the switch holds for this run";
  // Retries run on virtual time: one is due after 1s and the next 2s later. The folder must stay
  // in place until the first has run, or that one would succeed and the second would go untested.
  executor_.advance(1s);  // the first retry fails too
  fs::remove(state_file());
  executor_.advance(2s);  // the second one lands
  ASSERT_TRUE(on_disk());
  EXPECT_FALSE(on_disk()->enabled);
  EXPECT_FALSE(start().is_enabled()) << "the opt-out survives a restart";

  // Still failing when the process ends: the end of the run writes it.
  auto& b = start();
  (void)b.snapshot();
  // The earlier part left a regular file at this path, and a folder can't be created until it is
  // gone.
  fs::remove(state_file());
  fs::create_directories(state_file());
  EXPECT_FALSE(b.set_enabled(true).has_value());
  fs::remove(state_file());
  // The clock has not moved since the failure, so no retry was due; the write must come from
  // destroying the client.
  analytics_.reset();
  ASSERT_TRUE(on_disk());
  EXPECT_TRUE(on_disk()->enabled);

  // The next call writes it as well.
  auto& c = start();
  (void)c.snapshot();
  fs::remove(state_file());
  fs::create_directories(state_file());
  EXPECT_FALSE(c.set_enabled(false).has_value());
  fs::remove(state_file());
  // Analytics is off, so the event itself is not sent, yet the call still writes the pending
  // opt-out. Time again stands still, which rules out the retry.
  c.track_event("app_open", Json::object());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(on_disk());
  EXPECT_FALSE(on_disk()->enabled);
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(start().set_enabled(true).has_value());
}

}  // namespace
}  // namespace zavo
