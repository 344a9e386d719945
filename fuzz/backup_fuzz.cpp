// Fuzz target of the backup reader and the drink-history rules: any bytes go through the reader
// as an import would take them, and whatever is accepted must survive the writer and the
// committed history form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/backup/backup_document.hpp"
#include "core/backup/history_commit.hpp"
#include "core/backup/import_plan.hpp"

using namespace zavo;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A history that passes the rules is committed and read back unchanged.
void compact_round_trip(const DayMap& days) {
  auto compact = parse_json(to_compact_json(Json(days)));
  check(compact.has_value() && same_json_value(*compact, Json(days)));
}

// ... and written as a backup document and read back unchanged.
void round_trip(const DayMap& days) {
  const std::string text = write_backup_document("2024-01-01T00:00:00+00:00", days);
  auto back = read_backup_document(text);
  check(back.has_value());
  check(same_json_value(Json(back->drink_history), Json(days)));
  check(validate_drink_history(back->drink_history).has_value());
  compact_round_trip(days);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto backup = read_backup_document(bytes)) {
    if (validate_drink_history(backup->drink_history)) {
      round_trip(backup->drink_history);
      // Importing a history into itself adds nothing; into an empty one, everything.
      auto none = plan_import_days(backup->drink_history, backup->drink_history);
      check(none.has_value() && none->imported_days == 0 && none->skipped_days == backup->drink_history.size());
      if (auto all = plan_import_days({}, backup->drink_history)) {
        check(all->imported_days == backup->drink_history.size());
      }
    }
  }

  // Any JSON object as a day map, as the live store or a cloud snapshot hands it over.
  if (auto parsed = parse_json(bytes); parsed && parsed->is_object()) {
    const DayMap& days = parsed->get_ref<const Json::object_t&>();
    // (One level deeper inside a backup document, so only the committed form is compared.)
    if (validate_drink_history(days)) compact_round_trip(days);
  }
  return 0;
}
