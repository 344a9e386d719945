#pragma once
// Short encouragement lines for the reminder notification, by language and by progress band,
// never the same line twice in a row for one band.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/app/localization.hpp"
#include "core/base/clock.hpp"

namespace zavo {

inline constexpr std::size_t kEncouragementBands = 4;
inline constexpr std::size_t kEncouragementLinesPerBand = 12;

using EncouragementTable =
    std::array<std::array<std::array<std::string_view, kEncouragementLinesPerBand>, kEncouragementBands>,
               kLanguageCount>;

// Indexed by language (in `Language` order), band, line; one band and index hold translations of
// one line. Packed at build time from core/reminders/texts/<code>.json.
extern const EncouragementTable ENCOURAGEMENT_LINES;

// 0 below 0.25, 1 below 0.5, 2 below 0.75, else 3.
std::size_t encouragement_band(double ratio);
// The line index of draw `counter` at sub-second `nanos`, before the no-repeat rule.
std::size_t encouragement_hash_index(std::uint64_t counter, std::uint64_t nanos);

class EncouragementPicker {
 public:
  // One line for the ratio (today's total / goal, 0 to 1) in `language`; `nanos` is the
  // sub-second part of the current time. At 0 the line asks for the day's first drink; below a
  // quarter but above 0 it never does.
  std::string_view pick(double ratio, Language language, std::uint64_t nanos);

 private:
  std::atomic<std::uint64_t> counter_{0};
  std::mutex mutex_;
  std::array<std::optional<std::size_t>, kEncouragementBands> last_{};
};

// The process-wide picker in the current UI language, on the system clock.
std::string_view pick_encouragement(double ratio, const Clock& clock);

}  // namespace zavo
