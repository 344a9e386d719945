#pragma once
// Saving the statistics picture that the statistics page drew and the drink-history CSV: the user
// picks the place in the native save dialog and the core writes the file. The CSV of a long history
// is made here from the stored days, in the page's language, rather than in the page: the page
// would have to hold the whole history in its bounded heap.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/ports/dialogs.hpp"
#include "core/store/store.hpp"

namespace zavo {

// A number as the pages' engine writes it (`${n}`, JSON.stringify): the shortest digits that read
// back as the same number, "1e+21" from 21 digits on, "1e-7" below a millionth, "0" for either zero.
std::string page_number_text(double value);

// The dialog of each export for the local date of `now`, titled in the current language.
SaveDialogRequest stats_png_dialog(const LocalDateTime& now);
SaveDialogRequest drink_history_csv_dialog(const LocalDateTime& now);

// Commands `save_stats_png` {bytes} and `save_drink_history_csv` {content}: the saved path as a
// JSON text, or null when the user cancels (nothing is written). The file is replaced whole
// through a temporary file and a rename, so a failed write leaves an existing file as it was.
std::expected<Json, std::string> save_stats_png(Dialogs& dialogs, const Clock& clock,
                                                std::span<const std::uint8_t> bytes);
std::expected<Json, std::string> save_drink_history_csv(Dialogs& dialogs, const Clock& clock, std::string_view content);

// What the CSV says in the user's language, as the page names it: the seven column titles (date,
// day's total, day's goal, goal reached, drink amount, time, drink type), the texts of "reached"
// and "not reached", each drink type's name, and the goal of a day that carries none.
struct DrinkHistoryCsvTexts {
  std::array<std::string, 7> columns;
  std::string yes;
  std::string no;
  std::array<std::string, kDrinkTypeWords.size()> types;  // in the order of kDrinkTypeWords
  double fallback_goal = 0;
};

// Reads {"columns": [7 texts], "yes", "no", "types": {word: text} for every drink type, "goal":
// number}; the error names what is missing.
std::expected<DrinkHistoryCsvTexts, std::string> read_drink_history_csv_texts(const Json& value);

// The CSV's byte-order mark and title row.
std::string drink_history_csv_head(const DrinkHistoryCsvTexts& texts);
// The rows of one stored day (`key` "%Y%m%d"): one per drink, or one without a drink when the day
// has none. A value of any shape is read as the pages read a stored day: numbers and numeric texts
// taken as they are, a drink without a time or with no positive amount left out, an unknown type
// read as water.
void append_drink_history_csv_day(std::string& out, std::string_view key, const Json& value,
                                  const DrinkHistoryCsvTexts& texts);
// The whole CSV of the history's day keys (eight digits), oldest first.
std::string drink_history_csv(const Json& history, const DrinkHistoryCsvTexts& texts);

// Command `save_drink_history_csv` {texts}: the save dialog, then the CSV of the stored history
// written to the chosen file. The days are read a slice at a time, so a drink being recorded
// waits for one slice, never for the whole history.
std::expected<Json, std::string> save_drink_history_csv_from_store(Dialogs& dialogs, const Clock& clock, Store& history,
                                                                   const DrinkHistoryCsvTexts& texts);

}  // namespace zavo
