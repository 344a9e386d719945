/*
 * Checks how an encouraging line is chosen from a table ordered by language, band and line. A
 * ratio selects the band, and a hash of the picker's draw counter and the sub-second time selects
 * the line in it. The picker remembers what it last showed in a band, so the tests feed it chosen
 * ratios and times in a set order.
 */
#include "core/reminders/encouragement.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zavo {
namespace {

TEST(EncouragementTest, BandsAndWorkedHashValues) {
  // A lower edge belongs to the band it opens: 0.2499 is band 0 and 0.25 band 1. A ratio of 1.0
  // stays in band 3, and a negative one falls to band 0.
  const std::pair<double, std::size_t> bands[] = {{0.0, 0},    {0.2499, 0}, {0.25, 1}, {0.4999, 1}, {0.5, 2},
                                                  {0.7499, 2}, {0.75, 3},   {1.0, 3},  {-1.0, 0}};
  for (const auto& [ratio, band] : bands) EXPECT_EQ(encouragement_band(ratio), band) << ratio;

  EXPECT_EQ(encouragement_hash_index(0, 0), 0u);
  EXPECT_EQ(encouragement_hash_index(1, 0), 2u);
  EXPECT_EQ(encouragement_hash_index(2, 0), 6u);
  EXPECT_EQ(encouragement_hash_index(0, 123'456'789), 2u);
  EXPECT_EQ(encouragement_hash_index(1, 500'000'000), 1u);
}

TEST(EncouragementTest, TableHoldsTwelveDistinctLinesPerBandInEveryLanguage) {
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    for (std::size_t band = 0; band < kEncouragementBands; ++band) {
      // A set drops repeats, so its size reaches the full count only when no line occurs twice.
      std::set<std::string_view> distinct(ENCOURAGEMENT_LINES[lang][band].begin(),
                                          ENCOURAGEMENT_LINES[lang][band].end());
      EXPECT_EQ(distinct.size(), kEncouragementLinesPerBand) << lang << "/" << band;
      EXPECT_FALSE(distinct.contains("")) << lang << "/" << band;
    }
  }
  EXPECT_EQ(ENCOURAGEMENT_LINES[2][0][0], "Start your day with a glass of water");
  EXPECT_EQ(ENCOURAGEMENT_LINES[2][3][11], "One more and today is complete");
  EXPECT_EQ(ENCOURAGEMENT_LINES[0][2][0], "已经过半，胜利在望");
  EXPECT_EQ(ENCOURAGEMENT_LINES[0][1][9], "不必大口，小口多次最有效");
}

std::size_t index_of(std::string_view line, std::size_t band) {
  const auto& lines = ENCOURAGEMENT_LINES[static_cast<std::size_t>(Language::EnUs)][band];
  // A line missing from the band gives the band's size, which no test expects as an index.
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// Sub-second values that make draw `counter` hash to `index`.
std::uint64_t nanos_for(std::uint64_t counter, std::size_t index) {
  // The search has no upper limit, so index has to be one that the hash can produce.
  for (std::uint64_t n = 0;; ++n) {
    if (encouragement_hash_index(counter, n) == index) return n;
  }
}

TEST(EncouragementTest, NeverTheSameLineTwiceInARowForOneBand) {
  // The counter rises by one with each pick, whatever the band, so the first argument of nanos_for
  // must match the position of the call.
  EncouragementPicker picker;
  // Draws 0 and 1 both hash to 11: the second wraps to 0.
  EXPECT_EQ(index_of(picker.pick(0.9, Language::EnUs, nanos_for(0, 11)), 3), 11u);
  EXPECT_EQ(index_of(picker.pick(0.9, Language::EnUs, nanos_for(1, 11)), 3), 0u);
  // Another band keeps its own slot: band 2 hashing to 0 stays 0.
  EXPECT_EQ(index_of(picker.pick(0.6, Language::EnUs, nanos_for(2, 0)), 2), 0u);
  // Back in band 3, hashing to 0 again (the last shown there) moves on to 1.
  EXPECT_EQ(index_of(picker.pick(0.8, Language::EnUs, nanos_for(3, 0)), 3), 1u);

  EncouragementPicker fresh;
  // Starts empty, which no line equals, so the first comparison holds.
  std::string_view previous;
  for (std::uint64_t n = 0; n < 200; ++n) {
    const auto line = fresh.pick(0.1, Language::EnUs, n * 7'919);
    EXPECT_NE(line, previous);
    previous = line;
  }
}

// The lowest band's line follows the day's figures: before the first drink it never speaks of
// drinks already had, and after one it never asks to start.
TEST(EncouragementTest, BeforeTheFirstDrinkTheLineAsksForItAndAfterItNever) {
  const std::set<std::string_view> after_a_drink_only = {"Just getting started — take a sip",
                                                         "You're rehydrating. Keep it going"};
  const std::set<std::string_view> before_any_drink_only = {
      "Start your day with a glass of water", "The first glass counts most. Start here",
      "Give your body a good start — cheers", "Start with one glass and set the tone"};
  // 0.0 and 0.05 both lie in band 0, so the ratio itself must sort out the lines. Demanding that a
  // listed line also turns up on its own side keeps a misspelt one from passing unnoticed.
  EncouragementPicker picker;
  std::set<std::string_view> at_zero;
  std::set<std::string_view> after;
  for (std::uint64_t n = 0; n < 400; ++n) {
    at_zero.insert(picker.pick(0.0, Language::EnUs, n * 7'919));
    after.insert(picker.pick(0.05, Language::EnUs, n * 7'919));
  }
  for (std::string_view line : after_a_drink_only) {
    EXPECT_FALSE(at_zero.contains(line)) << line;
    EXPECT_TRUE(after.contains(line)) << line;
  }
  for (std::string_view line : before_any_drink_only) {
    EXPECT_TRUE(at_zero.contains(line)) << line;
    EXPECT_FALSE(after.contains(line)) << line;
  }
}

TEST(EncouragementTest, CurrentLanguageOutsideOneToEightUsesChinese) {
  // The language is shared by the whole process and no fixture restores it here. The checks are
  // EXPECT, which do not return, so the last line puts it back even after a failure.
  const std::uint8_t saved = CURRENT_LANGUAGE.load();
  VirtualClock clock;
  const auto in_language = [](std::string_view line, Language lang) {
    for (const auto& band : ENCOURAGEMENT_LINES[static_cast<std::size_t>(lang)]) {
      if (std::find(band.begin(), band.end(), line) != band.end()) return true;
    }
    return false;
  };
  // 0 and 9 lie just outside the range of 1 to 8.
  for (std::uint8_t byte : {0, 9, 200}) {
    CURRENT_LANGUAGE.store(byte);
    EXPECT_TRUE(in_language(pick_encouragement(0.3, clock), Language::ZhCn)) << int(byte);
  }
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::DeDe));
  EXPECT_TRUE(in_language(pick_encouragement(0.3, clock), Language::DeDe));
  CURRENT_LANGUAGE.store(saved);
}

}  // namespace
}  // namespace zavo
