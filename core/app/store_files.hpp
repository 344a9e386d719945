#pragma once
// The program's store files, all inside the application data folder. Pages may open only these.
#include <array>
#include <string_view>

namespace zavo {

inline constexpr std::string_view kConfigStoreFile = "config_store.json";
inline constexpr std::string_view kDrinkHistoryStoreFile = "drink_history_store.json";
inline constexpr std::string_view kStreakStoreFile = "streak_store.json";
inline constexpr std::string_view kReminderHistoryStoreFile = "reminder_history_store.json";
inline constexpr std::string_view kDesktopWidgetStoreFile = "desktop_widget_store.json";
inline constexpr std::string_view kSyncStoreFile = "sync_store.json";
inline constexpr std::string_view kCrossDeviceTodayStoreFile = "cross_device_today_store.json";
inline constexpr std::string_view kCloudBackupStoreFile = "cloud_backup_store.json";
// The drink history's kept copies the user has not yet dismissed the notice of; the core's own,
// no page opens it.
inline constexpr std::string_view kDrinkHistoryNoticeStoreFile = "drink_history_notice.json";

inline constexpr std::array<std::string_view, 8> kKnownStoreFiles = {
    kConfigStoreFile,        kDrinkHistoryStoreFile, kStreakStoreFile,           kReminderHistoryStoreFile,
    kDesktopWidgetStoreFile, kSyncStoreFile,         kCrossDeviceTodayStoreFile, kCloudBackupStoreFile,
};

constexpr bool is_known_store_file(std::string_view name) {
  for (auto known : kKnownStoreFiles) {
    if (known == name) return true;
  }
  return false;
}

// Files only the core writes. Pages may open and read them, never change, save or reload them: a
// page's write would bypass the core's checks, and a reload between a core writer's set and its
// save would drop what the core just acknowledged. Stores the core comes to write later join here.
inline constexpr std::array<std::string_view, 3> kCoreOwnedStoreFiles = {
    kDrinkHistoryStoreFile,
    kStreakStoreFile,
    kReminderHistoryStoreFile,
};

constexpr bool is_core_owned_store_file(std::string_view name) {
  for (auto owned : kCoreOwnedStoreFiles) {
    if (owned == name) return true;
  }
  return false;
}

}  // namespace zavo
