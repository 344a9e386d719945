#pragma once
// Saving the statistics picture and the drink-history CSV that the statistics page built: the
// user picks the place in the native save dialog, the core writes the bytes as given.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/ports/dialogs.hpp"

namespace zavo {

// The dialog of each export for the local date of `now`, titled in the current language.
SaveDialogRequest stats_png_dialog(const LocalDateTime& now);
SaveDialogRequest drink_history_csv_dialog(const LocalDateTime& now);

// Commands `save_stats_png` {bytes} and `save_drink_history_csv` {content}: the saved path as a
// JSON text, or null when the user cancels (nothing is written). The file is replaced whole
// through a temporary file and a rename, so a failed write leaves an existing file as it was.
std::expected<Json, std::string> save_stats_png(Dialogs& dialogs, const Clock& clock,
                                                std::span<const std::uint8_t> bytes);
std::expected<Json, std::string> save_drink_history_csv(Dialogs& dialogs, const Clock& clock, std::string_view content);

}  // namespace zavo
