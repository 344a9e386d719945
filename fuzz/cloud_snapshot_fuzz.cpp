// The cloud snapshot as a restore reads it: JSON text through the snapshot reader, its checks,
// the drink-history rules and the import plan against a small local history, and the settings
// and reminder filters. A plan that is accepted must leave a valid history.
#include <cstdint>

#include "core/backup/backup_document.hpp"
#include "core/backup/cloud_snapshot.hpp"
#include "core/backup/import_plan.hpp"
#include "core/app/shared_settings.hpp"
#include "fuzz_support.hpp"

using zavo::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zavo::DayMap& local = zavo::fuzz::local_history().get_ref<const zavo::Json::object_t&>();
  auto parsed = zavo::fuzz::read_input(data, size);
  if (!parsed) return 0;
  auto backup = zavo::deserialize_cloud_backup(*parsed);
  if (!backup) return 0;

  // The settings and reminder filters run on whatever the snapshot holds.
  const zavo::Json* alert = zavo::json_member(backup->config, "alert");
  const zavo::Json config = zavo::build_snapshot_config(
      alert ? *alert : zavo::Json(),
      zavo::json_member(backup->config, "general") ? *zavo::json_member(backup->config, "general") : zavo::Json(),
      zavo::json_member(backup->config, "language") ? *zavo::json_member(backup->config, "language") : zavo::Json());
  if (const zavo::Json* kept = zavo::json_member(config, "alert")) {
    for (const auto& [name, value] : kept->items()) {
      (void)zavo::is_shared_alert_value(name, value);
    }
  }
  const zavo::Json reminders = zavo::build_snapshot_reminder_history(backup->reminder_history);
  (void)zavo::build_backup_summary(backup->drink_history, reminders.size(), config);

  if (!zavo::is_rfc3339_date_time(backup->exported_at)) return 0;
  if (backup->drink_history.size() > zavo::kSnapshotMaxDays) return 0;
  if (!zavo::validate_drink_history(backup->drink_history)) return 0;
  auto plan = zavo::plan_import_days(local, backup->drink_history);
  if (!plan) return 0;
  zavo::DayMap merged = local;
  for (const auto& key : plan->added) {
    if (!merged.emplace(key, backup->drink_history.at(key)).second) fail("a plan changed a local day");
  }
  if (!zavo::validate_drink_history(merged)) fail("an accepted plan breaks the drink-history rules");
  return 0;
}
