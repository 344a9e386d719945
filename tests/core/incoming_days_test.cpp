// A day from elsewhere is judged alike whether it comes in a backup file, a cloud snapshot or a
// paired device's batch: the same drinks leave it, the same days go whole, the other days come
// in, and each day named carries its date and reason.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "core/backup/backup_commands.hpp"
#include "core/backup/cloud_snapshot.hpp"
#include "core/sync/sync_merge.hpp"
#include "sync_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// The drinks each stored day holds, by request id; a day left out has no member.
using Kept = std::map<std::string, std::vector<std::string>>;

enum class Path { Backup, Snapshot, Sync };

struct Shape {
  const char* name;
  // Changes the history (day key to stored day, as a backup holds it).
  std::function<void(Json&)> edit;
  // Replaces a text of the written history, for numbers no Json value writes (-0).
  std::pair<const char*, const char*> raw;
  Kept kept;
  const char* day;  // the day named; nullptr: none
  std::string backup_reason;
  // The sync page's reason; empty where the batch's reader already refuses the drink's shape in
  // its own words.
  std::string sync_reason;
};

std::string err(std::string_view key) { return std::string(tr(key)); }

Json drink(Json amount, const std::string& id, const std::string& type = "water") {
  return Json{
      {"amount", std::move(amount)}, {"requestId", id}, {"timestamp", "2024-03-01T09:00:00+08:00"}, {"type", type}};
}

// Two days: a good one to cut, and one that always comes in unless the shape is about it.
Json base_history() {
  return Json{{"20240301", day_object(500, 2000, Json::array({drink(200, "a"), drink(300, "b", "tea")}))},
              {"20240302", day_object(100, 2000, Json::array({drink(100, "c")}))}};
}

// A day of `n` drinks of 10 ml.
Json many_drinks(std::size_t n) {
  Json entries = Json::array();
  for (std::size_t i = 0; i < n; ++i) entries.push_back(drink(10, "m" + std::to_string(i)));
  return day_object(10 * n, 2000, std::move(entries));
}

std::vector<std::string> many_ids(std::size_t n) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back("m" + std::to_string(i));
  return ids;
}

auto set_b(const char* member, Json value) {
  return [member, value](Json& h) { h["20240301"]["entries"][1][member] = value; };
}

const Kept kWithoutB{{"20240301", {"a"}}, {"20240302", {"c"}}};

std::vector<Shape> shapes() {
  const std::string bad_amount = err("err.backup_invalid_amount");
  const std::string bad_type = err("err.backup_invalid_type");
  return {
      {"a sound history", [](Json&) {}, {}, {{"20240301", {"a", "b"}}, {"20240302", {"c"}}}, nullptr, "", ""},
      {"amount \"250\"", set_b("amount", "250"), {}, kWithoutB, "20240301", bad_amount, ""},
      {"amount 250.0", set_b("amount", 250.0), {}, kWithoutB, "20240301", bad_amount, ""},
      {"amount -0",
       set_b("amount", 987654),
       {"987654", "-0"},
       kWithoutB,
       "20240301",
       bad_amount,
       err("err.sync_invalid_amount")},
      {"amount -250", set_b("amount", -250), {}, kWithoutB, "20240301", bad_amount, ""},
      {"amount \"NaN\"", set_b("amount", "NaN"), {}, kWithoutB, "20240301", bad_amount, ""},
      {"amount 100,001",
       [](Json& h) {
         h["20240301"]["entries"][1]["amount"] = 100001;
         h["20240301"]["total"] = 100201;
       },
       {},
       kWithoutB,
       "20240301",
       bad_amount,
       err("err.sync_invalid_amount")},
      {"a numeric timestamp",
       set_b("timestamp", 1709254800),
       {},
       kWithoutB,
       "20240301",
       err("err.backup_missing_timestamp"),
       ""},
      {"timestamp 2024-02-30",
       set_b("timestamp", "2024-02-30T09:00:00+08:00"),
       {},
       kWithoutB,
       "20240301",
       err("err.backup_invalid_timestamp"),
       err("err.sync_invalid_timestamp")},
      {"a numeric request id", set_b("requestId", 7), {}, kWithoutB, "20240301", err("err.backup_invalid_id"), ""},
      {"an id repeated on another day",
       [](Json& h) { h["20240302"]["entries"][0]["requestId"] = "a"; },
       {},
       {{"20240301", {"a", "b"}}, {"20240302", {}}},
       "20240302",
       err("err.backup_duplicate_id"),
       err("err.sync_invalid_id")},
      {"drink type 7", set_b("type", 7), {}, kWithoutB, "20240301", bad_type, ""},
      {"drink type \"vodka\"",
       set_b("type", "vodka"),
       {},
       kWithoutB,
       "20240301",
       bad_type,
       err("err.sync_invalid_type")},
      {"2,000 drinks",
       [](Json& h) { h["20240301"] = many_drinks(2000); },
       {},
       {{"20240301", many_ids(2000)}, {"20240302", {"c"}}},
       nullptr,
       "",
       ""},
      {"2,001 drinks",
       [](Json& h) { h["20240301"] = many_drinks(2001); },
       {},
       {{"20240302", {"c"}}},
       "20240301",
       err("err.day_too_many_drinks"),
       err("err.day_too_many_drinks")},
      {"the day after tomorrow",
       [](Json& h) {
         h["20250317"] = h["20240302"];
         h.erase("20240302");
       },
       {},
       {{"20240301", {"a", "b"}}},
       "20250317",
       "Invalid record date: 20250317",
       err("err.sync_invalid_day")},
  };
}

class IncomingDays : public DrinkFixture, public ::testing::WithParamInterface<std::tuple<std::size_t, Path>> {
 protected:
  void SetUp() override {
    DrinkFixture::SetUp();
    auto slot = PENDING_IMPORT_SLOT.mutex.lock();
    ASSERT_TRUE(slot.has_value());
    PENDING_IMPORT_SLOT.pending.reset();
  }

  // The history's text as a backup file holds it.
  static std::string history_text(const Shape& shape) {
    Json history = base_history();
    shape.edit(history);
    std::string text = write_backup_document("2024-05-02T10:00:00+08:00", history.get<DayMap>());
    if (shape.raw.first != nullptr) {
      const auto at = text.find(shape.raw.first);
      EXPECT_NE(at, std::string::npos);
      text.replace(at, std::string_view(shape.raw.first).size(), shape.raw.second);
    }
    return text;
  }

  // Runs the path; answers its refused days.
  Json bring_in(Path path, const std::string& backup_text) {
    if (path == Path::Backup) {
      const fs::path file = root_ / "backup.json";
      std::ofstream(file, std::ios::binary) << backup_text;
      auto preview = preview_backup_path(*stores_, clock_, file);
      EXPECT_TRUE(preview.has_value()) << preview.error();
      if (!preview) return Json();
      auto done = confirm_drink_import(*stores_, preview->token);
      EXPECT_TRUE(done.has_value()) << done.error();
      if (!done) return Json();
      EXPECT_EQ(done->refused_days, preview->refused_days) << "the import names what its preview named";
      return Json::parse(to_ordered_json(preview->refused_days).dump());
    }
    const Json history = parse_json(backup_text).value()["drinkHistory"];
    if (path == Path::Snapshot) {
      const Json payload{{"format", "zavo-cloud-backup"},
                         {"version", 1},
                         {"exportedAt", "2024-05-02T10:00:00+08:00"},
                         {"drinkHistory", history}};
      auto restored = restore_cloud_snapshot(*stores_, clock_, payload);
      EXPECT_TRUE(restored.has_value()) << restored.error();
      return restored ? Json::parse(to_ordered_json(restored->refused_days).dump()) : Json();
    }
    // The other device sends each day as it keeps it: its drinks, its goal, no legacy amount.
    Json batch = Json::array();
    for (const auto& [key, day] : history.items()) {
      batch.push_back(Json{{"dateKey", key},
                           {"entries", day["entries"]},
                           {"revokedRequestIds", Json::array()},
                           {"goal", day["goal"]},
                           {"legacyTotal", 0}});
    }
    std::vector<RejectedDay> refused;
    std::vector<SyncDay> days = read_sync_batch(batch, refused);
    auto merged = sync_merge_remote_days(*stores_, last_storable_day_key(clock_.local_now()), std::move(days),
                                         std::move(refused));
    EXPECT_TRUE(merged.has_value()) << merged.error();
    return merged ? Json::parse(merged->dump())["refusedDays"] : Json();
  }
};

TEST_P(IncomingDays, AreJudgedAlikeOnEveryPath) {
  const auto [index, path] = GetParam();
  const Shape shape = shapes()[index];
  SCOPED_TRACE(shape.name);
  const Json refused = bring_in(path, history_text(shape));

  const Json stored = history_on_disk();
  Kept kept;
  for (const auto& [key, day] : stored.items()) {
    auto& ids = kept[key];
    for (const Json& entry : day["entries"]) ids.push_back(entry["requestId"].get<std::string>());
  }
  EXPECT_EQ(kept, shape.kept);
  // What came in holds as a stored history must.
  auto valid = validate_drink_history(stored.get<DayMap>());
  EXPECT_TRUE(valid.has_value()) << valid.error();

  if (shape.day == nullptr) {
    EXPECT_EQ(refused, Json::array());
    return;
  }
  ASSERT_EQ(refused.size(), 1u) << refused.dump();
  EXPECT_EQ(refused[0]["dateKey"], shape.day);
  const std::string& reason = path == Path::Sync ? shape.sync_reason : shape.backup_reason;
  if (!reason.empty()) EXPECT_EQ(refused[0]["reason"], reason);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<std::size_t, Path>>& info) {
  static constexpr std::string_view kPaths[] = {"Backup", "Snapshot", "Sync"};
  return "Shape" + std::to_string(std::get<0>(info.param)) + "_" +
         std::string(kPaths[static_cast<int>(std::get<1>(info.param))]);
}

INSTANTIATE_TEST_SUITE_P(Shapes, IncomingDays,
                         ::testing::Combine(::testing::Range<std::size_t>(0, shapes().size()),
                                            ::testing::Values(Path::Backup, Path::Snapshot, Path::Sync)),
                         case_name);

}  // namespace
}  // namespace zavo
