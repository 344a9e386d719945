#include "core/drinks/statistics_export.hpp"

#include "core/app/localization.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/utf8.hpp"

namespace zavo {
namespace {

std::string local_date_digits(const LocalDateTime& now) { return day_key(now); }

std::expected<Json, std::string> save_through_dialog(Dialogs& dialogs, const SaveDialogRequest& request,
                                                     std::string_view bytes) {
  auto chosen = dialogs.save_file(request);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  const std::filesystem::path& path = **chosen;
  if (auto written = write_user_file_atomic(path, bytes); !written) {
    return std::unexpected(format_message(tr("err.export_write_failed"), {{"error", written.error()}}));
  }
  return Json(lossy_utf8(path.native()));
}

}  // namespace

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
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return save_through_dialog(dialogs, stats_png_dialog(clock.local_now()), data);
}

std::expected<Json, std::string> save_drink_history_csv(Dialogs& dialogs, const Clock& clock,
                                                        std::string_view content) {
  return save_through_dialog(dialogs, drink_history_csv_dialog(clock.local_now()), content);
}

}  // namespace zavo
