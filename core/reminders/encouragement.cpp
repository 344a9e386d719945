#include "core/reminders/encouragement.hpp"

#include <chrono>
#include <span>

namespace zavo {

namespace {

// The lowest band's lines by what they say, as indices into it: before the day's first drink only
// those that ask for one, and after it only those that go on from the drinks had; a line that
// says neither is in both.
constexpr std::array<std::size_t, 10> kBeforeTheFirstDrink = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<std::size_t, 8> kAfterTheFirstDrink = {1, 2, 3, 5, 6, 7, 8, 9};
constexpr std::array<std::size_t, kEncouragementLinesPerBand> kEveryLine = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

std::span<const std::size_t> band_lines(std::size_t band, double ratio) {
  if (band != 0) return kEveryLine;
  if (ratio <= 0) return kBeforeTheFirstDrink;
  return kAfterTheFirstDrink;
}

}  // namespace

std::size_t encouragement_band(double ratio) {
  if (ratio >= 0.75) return 3;
  if (ratio >= 0.5) return 2;
  if (ratio >= 0.25) return 1;
  return 0;
}

std::size_t encouragement_hash_index(std::uint64_t counter, std::uint64_t nanos) {
  const std::uint64_t x = counter * 0x9E3779B97F4A7C15ULL;
  const std::uint64_t y = x ^ nanos ^ (x >> 33);
  std::uint64_t z = y * 0xFF51AFD7ED558CCDULL;
  z ^= z >> 33;
  return static_cast<std::size_t>(z % kEncouragementLinesPerBand);
}

std::string_view EncouragementPicker::pick(double ratio, Language language, std::uint64_t nanos) {
  const std::size_t band = encouragement_band(ratio);
  const std::span<const std::size_t> lines = band_lines(band, ratio);
  const std::uint64_t counter = counter_.fetch_add(1);
  std::size_t choice = encouragement_hash_index(counter, nanos) % lines.size();
  std::size_t index = lines[choice];
  {
    std::lock_guard lock(mutex_);
    if (last_[band] == index) index = lines[(choice + 1) % lines.size()];
    last_[band] = index;
  }
  return ENCOURAGEMENT_LINES[static_cast<std::size_t>(language)][band][index];
}

std::string_view pick_encouragement(double ratio, const Clock& clock) {
  static EncouragementPicker picker;
  const std::uint8_t byte = CURRENT_LANGUAGE.load();
  const Language language = (byte >= 1 && byte <= 8) ? static_cast<Language>(byte) : Language::ZhCn;
  const auto since_epoch = clock.now().time_since_epoch();
  const std::int64_t ns = since_epoch.count() < 0 ? 0 : since_epoch.count() % 1'000'000'000;
  return picker.pick(ratio, language, static_cast<std::uint64_t>(ns));
}

}  // namespace zavo
