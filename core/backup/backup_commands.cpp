#include "core/backup/backup_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/analytics/analytics_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/backup/cloud_snapshot.hpp"
#include "core/backup/history_commit.hpp"
#include "core/base/heap.hpp"
#include "core/base/utf8.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"

namespace zavo {
namespace {

std::unexpected<std::string> fail(std::string_view key) { return std::unexpected(std::string(tr(key))); }

// The canonical form of a path: links, "." and ".." resolved as far as the path exists, the rest
// normalized, so that a file not created yet is compared by where it would be. The path itself
// when even that fails.
std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace

std::expected<std::string, std::string> build_backup_export(StoreRegistry& stores, const Clock& clock,
                                                            std::size_t max_bytes) {
  // The history is copied under the lock; a drink recorded meanwhile does not wait for the
  // document of a long history to be judged and written.
  std::expected<DayMap, std::string> days;
  {
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return fail("err.store_unavailable");
    days = read_local_day_map(stores);
  }
  if (!days) return std::unexpected(std::move(days.error()));
  if (days->empty()) return fail("err.nothing_to_backup");
  if (auto valid = validate_drink_history(*days); !valid) return std::unexpected(std::move(valid.error()));
  std::string text = write_backup_document(backup_exported_at(clock.local_now()), *days);
  if (text.size() > max_bytes) return fail("err.export_too_large");
  return text;
}

std::vector<std::filesystem::path> live_store_paths(const StoreRegistry& stores) {
  std::vector<std::filesystem::path> paths;
  for (const auto name : kKnownStoreFiles) paths.push_back(stores.data_dir() / std::string(name));
  paths.push_back(stores.data_dir() / std::string(kAnalyticsStateFile));
  paths.push_back(stores.data_dir() / std::string(kDrinkHistoryNoticeStoreFile));
  return paths;
}

std::expected<void, std::string> ensure_not_active_store_file(const std::filesystem::path& target,
                                                              std::span<const std::filesystem::path> live) {
  const auto chosen = canonical_or_same(target);
  for (const auto& path : live) {
    if (same_path(chosen, canonical_or_same(path))) return fail("err.overwrite_active_file");
  }
  return {};
}

SaveDialogRequest backup_export_dialog(const LocalDateTime& now) {
  return SaveDialogRequest{std::string(tr("dialog.export_backup.title")),
                           "zavo-drink-backup-" + day_key(now) + ".json",
                           {{std::string(tr("dialog.backup_filter")), {"json"}}}};
}

OpenDialogRequest backup_import_dialog() {
  return OpenDialogRequest{std::string(tr("dialog.import_backup.title")),
                           {{std::string(tr("dialog.backup_filter")), {"json"}}}};
}

std::expected<Json, std::string> export_drink_backup(StoreRegistry& stores, const Clock& clock, Dialogs& dialogs) {
  auto document = build_backup_export(stores, clock);
  if (!document) return std::unexpected(std::move(document.error()));
  auto chosen = dialogs.save_file(backup_export_dialog(clock.local_now()));
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return Json(nullptr);
  const std::filesystem::path& path = **chosen;
  const auto live = live_store_paths(stores);
  if (auto allowed = ensure_not_active_store_file(path, live); !allowed) return std::unexpected(allowed.error());
  if (auto written = write_file_atomically(path, *document); !written) return std::unexpected(written.error());
  return Json(lossy_utf8(path.native()));
}

std::expected<BackupFile, std::string> read_backup_file(const std::filesystem::path& path, std::size_t max_bytes) {
  BackupFile file;
  file.name = lossy_utf8(path.filename().native());
  const auto failed = [](int error) {
    return std::unexpected(format_message(tr("err.read_file_failed"), {{"error", std::strerror(error)}}));
  };
  // Opened without blocking, so a named pipe or a device cannot hold the caller; only a regular
  // file is read.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("err.backup_not_regular_file");
  }
  const std::size_t limit = max_bytes + 1;
  // Read to the file's size at once where it says it (and the limit allows it), so a large
  // backup's text is not grown, and copied, step by step.
  if (st.st_size > 0) file.bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, limit));
  char buffer[65536];
  while (file.bytes.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - file.bytes.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    if (got == 0) break;
    file.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (file.bytes.size() >= limit) return fail("err.backup_too_large");
  return file;
}

bool has_encrypted_backup_marker(std::string_view bytes) {
  return bytes.substr(0, kEncryptedMarkerWindow).find(kEncryptedBackupMarker) != std::string_view::npos;
}

std::expected<ImportPreview, std::string> preview_backup_path(StoreRegistry& stores, const Clock& clock,
                                                              const std::filesystem::path& path) {
  auto file = read_backup_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (has_encrypted_backup_marker(file->bytes)) return std::unexpected(std::string(kEncryptedBackupCode));
  return prepare_import_preview(stores, clock, std::move(file->name), file->bytes);
}

std::expected<OrderedJson, std::string> preview_drink_import(StoreRegistry& stores, const Clock& clock,
                                                             Dialogs& dialogs) {
  {
    auto slot = PENDING_IMPORT_SLOT.mutex.lock();
    if (!slot) return fail("err.import_state_unavailable");
    PENDING_IMPORT_SLOT.pending.reset();
  }
  auto chosen = dialogs.open_file(backup_import_dialog());
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return OrderedJson(nullptr);
  auto preview = preview_backup_path(stores, clock, **chosen);
  if (!preview) return std::unexpected(std::move(preview.error()));
  return to_ordered_json(*preview);
}

std::expected<ImportResult, std::string> apply_import_preview(PendingImport& pending, std::string_view token,
                                                              StoreRegistry& stores) {
  if (token != pending.token) return fail("err.preview_stale");
  if (pending.cached_result) {
    ImportResult again = *pending.cached_result;
    again.already_imported = true;
    return again;
  }
  ImportResult result;
  {
    // The plan reads the stored history in place and the commit adds only the new days: neither
    // copies the history, however long it is.
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return fail("err.store_unavailable");
    auto store = open_drink_history(stores);
    if (!store) return std::unexpected(std::move(store.error()));
    const auto updating = (*store)->lock_updates();
    auto plan = plan_against_store(**store, pending.backup.drink_history);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (auto added = add_days_to_history(**store, pending.backup.drink_history, plan->added); !added) {
      return std::unexpected(std::move(added.error()));
    }
    result = ImportResult{plan->imported_days, plan->skipped_days, plan->imported_amount, false,
                          with_refused_days(pending.refused_days, *plan)};
  }
  pending.cached_result = result;
  // A second confirmation answers from the result alone: the days go now.
  pending.backup.drink_history = DayMap{};
  return result;
}

std::expected<ImportResult, std::string> confirm_drink_import(StoreRegistry& stores, std::string_view token) {
  auto slot = PENDING_IMPORT_SLOT.mutex.lock();
  if (!slot) return fail("err.import_state_unavailable");
  if (!PENDING_IMPORT_SLOT.pending) return fail("err.preview_stale");
  return apply_import_preview(*PENDING_IMPORT_SLOT.pending, token, stores);
}

void wire_backup_commands(Dispatcher& dispatcher, StoreRegistry& stores, const Clock& clock, Dialogs& dialogs) {
  dispatcher.wire("export_drink_backup", [&stores, &clock, &dialogs](const CommandArgs&) -> CommandResult {
    auto path = export_drink_backup(stores, clock, dialogs);
    if (!path) return std::unexpected(std::move(path.error()));
    return path->is_string() ? OrderedJson(path->get<std::string>()) : OrderedJson(nullptr);
  });
  // A backup or a snapshot is read, planned and merged whole: the copies it leaves freed behind it
  // (hundreds of megabytes beside a long history) go back to the system at once, whatever the
  // answer, not only once the program is idle again.
  dispatcher.wire("preview_drink_import", [&stores, &clock, &dialogs](const CommandArgs&) -> CommandResult {
    auto preview = preview_drink_import(stores, clock, dialogs);
    give_back_free_heap();
    return preview;
  });
  dispatcher.wire("confirm_drink_import", [&stores](const CommandArgs& args) -> CommandResult {
    auto result = confirm_drink_import(stores, args.text("token"));
    give_back_free_heap();
    if (!result) return std::unexpected(std::move(result.error()));
    return serialize_import_result(*result);
  });
  // `maxBytes`: the most the cloud's document holds (see export_cloud_snapshot).
  dispatcher.wire("export_cloud_snapshot", [&stores, &clock](const CommandArgs& args) -> CommandResult {
    std::optional<std::uint64_t> max_bytes;
    if (const auto given = args.optional_value("maxBytes")) {
      max_bytes = json_u64(*given);
      if (!max_bytes) {
        return std::unexpected(
            invalid_args_text("maxBytes", "export_cloud_snapshot", "expected a whole number of bytes"));
      }
    }
    return export_cloud_snapshot(stores, clock, max_bytes);
  });
  dispatcher.wire("restore_cloud_snapshot", [&stores, &clock](const CommandArgs& args) -> CommandResult {
    auto result = restore_cloud_snapshot(stores, clock, args.value("payload"));
    give_back_free_heap();
    if (!result) return std::unexpected(std::move(result.error()));
    return to_ordered_json(*result);
  });
}

}  // namespace zavo
