#pragma once
// The backup commands: `export_drink_backup` (the whole drink history into a backup file picked in
// the save dialog), `preview_drink_import` (a file picked in the open dialog, read, checked and
// planned), `confirm_drink_import` (the previewed import added to the history), and the cloud
// snapshot's `export_cloud_snapshot` and `restore_cloud_snapshot` (core/backup/cloud_snapshot.hpp).
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/import_plan.hpp"
#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/ports/dialogs.hpp"

namespace zavo {

class Dispatcher;
class StoreRegistry;

// Marker of an encrypted automatic backup (another platform's format) and the bare code
// answered for it.
inline constexpr std::string_view kEncryptedBackupMarker = "zavo-auto-backup";
inline constexpr std::string_view kEncryptedBackupCode = "backup_encrypted_desktop";
inline constexpr std::size_t kEncryptedMarkerWindow = 512;

// The whole history as a backup document's bytes: the history is read under DRINK_HISTORY_LOCK,
// the document written after it is left. A document over `max_bytes`: "err.export_too_large".
std::expected<std::string, std::string> build_backup_export(StoreRegistry& stores, const Clock& clock,
                                                            std::size_t max_bytes = kBackupMaxBytes);

// The files of the program in the data folder that no export may replace.
std::vector<std::filesystem::path> live_store_paths(const StoreRegistry& stores);

// Refuses a target that is (by canonical path) one of `live`: "err.overwrite_active_file".
std::expected<void, std::string> ensure_not_active_store_file(const std::filesystem::path& target,
                                                              std::span<const std::filesystem::path> live);

SaveDialogRequest backup_export_dialog(const LocalDateTime& now);
OpenDialogRequest backup_import_dialog();

// Answers the chosen path as a JSON text, or null when the dialog was cancelled.
std::expected<Json, std::string> export_drink_backup(StoreRegistry& stores, const Clock& clock, Dialogs& dialogs);

struct BackupFile {
  std::string name;   // last path component, invalid UTF-8 replaced by U+FFFD
  std::string bytes;  // at most kBackupMaxBytes
};

// Reads a file of at most `max_bytes`: "err.read_file_failed" or "err.backup_too_large".
std::expected<BackupFile, std::string> read_backup_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes = kBackupMaxBytes);

// True when the marker lies wholly within the first 512 bytes.
bool has_encrypted_backup_marker(std::string_view bytes);

// Empties the pending import, shows the open dialog, reads and previews the chosen file.
// Answers the preview, or null when no file was chosen.
std::expected<OrderedJson, std::string> preview_drink_import(StoreRegistry& stores, const Clock& clock,
                                                             Dialogs& dialogs);

// The preview step after the dialog (a path chosen): the read, the marker test and the plan.
std::expected<ImportPreview, std::string> preview_backup_path(StoreRegistry& stores, const Clock& clock,
                                                              const std::filesystem::path& path);

// Confirms the pending import of that token; see ImportResult.
std::expected<ImportResult, std::string> confirm_drink_import(StoreRegistry& stores, std::string_view token);

// The pending import's confirmation (the slot is held by the caller).
std::expected<ImportResult, std::string> apply_import_preview(PendingImport& pending, std::string_view token,
                                                              StoreRegistry& stores);

// The five commands above. The registry, clock and dialogs must outlive the dispatcher.
void wire_backup_commands(Dispatcher& dispatcher, StoreRegistry& stores, const Clock& clock, Dialogs& dialogs);

}  // namespace zavo
