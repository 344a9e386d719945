#include "core/drinks/statistics_export.hpp"

#include "core/app/localization.hpp"
#include "core/base/atomic_file.hpp"

namespace zavo {
namespace {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    bool ok = i + extra < bytes.size();
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      code = (code << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (ok && (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
    if (!ok) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(bytes.substr(i, extra + 1));
    i += extra + 1;
  }
  return out;
}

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
  return SaveDialogRequest{"Export PNG", "zavo-statistics-" + local_date_digits(now) + ".png", {{"PNG", {"png"}}}};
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
