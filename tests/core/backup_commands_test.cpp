// The local backup commands on a real data folder: export through the save dialog, preview
// through the open dialog, confirmation with its token and cached result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <regex>

#include "core/backup/backup_commands.hpp"
#include "core/backup/history_commit.hpp"
#include "core/drinks/drink_recording.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// Stands in for the file dialogs: it keeps each request for later checks and returns a prepared
// answer. An answer has three forms: a path, an empty optional for a dialog the user closed, and
// an error text for a dialog that failed. Both answers start as closed.
class ScriptedDialogs final : public Dialogs {
 public:
  using Answer = std::expected<std::optional<fs::path>, std::string>;
  Answer save_file(const SaveDialogRequest& request) override {
    saves.push_back(request);
    // The hook runs after the request is recorded and before the answer is returned, so a test can
    // change the history or the clock as if the dialog were still open.
    if (on_save) on_save();
    return save_answer;
  }
  Answer open_file(const OpenDialogRequest& request) override {
    opens.push_back(request);
    return open_answer;
  }
  std::vector<SaveDialogRequest> saves;
  std::vector<OpenDialogRequest> opens;
  std::function<void()> on_save;
  Answer save_answer = std::optional<fs::path>();
  Answer open_answer = std::optional<fs::path>();
};

const Json kDay = Json::parse(R"({"schemaVersion":1,"total":300,"goal":1500,"revokedRequestIds":[],
  "entries":[{"amount":300,"timestamp":"2024-05-01T09:00:00+08:00","type":"water","requestId":"manual:1"}]})");

// kDay on another date, with its own request id.
Json other_day(std::string_view id) {
  Json day = kDay;
  day["entries"][0]["requestId"] = std::string(id);
  return day;
}

// Adds scripted dialogs and backup file helpers to the drink fixture. Most tests preview a file by
// its path and then confirm with the token the preview returned; the pending import links the two
// calls.
class BackupCommands : public DrinkFixture {
 protected:
  void SetUp() override {
    DrinkFixture::SetUp();
    std::lock_guard<std::mutex> hold(slot_reset_);
    // The pending import is a global that outlives a single test, so it is cleared under its own
    // mutex. Otherwise a test could start with the preview of the one before it.
    auto slot = PENDING_IMPORT_SLOT.mutex.lock();
    ASSERT_TRUE(slot.has_value());
    PENDING_IMPORT_SLOT.pending.reset();
  }

  // Writes a backup file built from `history` as the export writes it.
  fs::path backup_file(const Json& days, std::string name = "backup.json") {
    const fs::path path = root_ / name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(path, std::ios::binary) << write_backup_document("2024-05-02T10:00:00+08:00", days.get<DayMap>());
    return path;
  }
  fs::path raw_file(std::string_view bytes, std::string name = "raw.json") {
    // Calls with the default name overwrite the same file, which suits tests that preview one
    // content at a time.
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Goes straight to the path based preview, without a dialog; the dialog route has its own test
  // at the end.
  std::expected<ImportPreview, std::string> preview(const fs::path& path) {
    return preview_backup_path(*stores_, clock_, path);
  }

  ScriptedDialogs dialogs_;
  std::mutex slot_reset_;
};

TEST_F(BackupCommands, ExportWritesTheDocumentBuiltBeforeTheDialog) {
  seed("20240501", kDay);
  seed("20240430", Json(750));
  // The 250,000,000 nanoseconds show up as .250 in the export time checked below.
  clock_.set_now(local_instant(2025, 3, 15, 10, 0, 0, 250'000'000));
  // The folder "new folder" does not exist yet, so the export has to create it.
  const fs::path target = root_ / "new folder" / "b.json";
  dialogs_.save_answer = std::optional<fs::path>(target);
  // A drink recorded while the dialog is open is not in the file.
  dialogs_.on_save = [&] {
    ASSERT_TRUE(history()->set("20240502", Json(5)).has_value());
    // Moving the clock on by three minutes shows that the export time is taken before the dialog
    // opens: the file still says 10:00:00.250.
    clock_.advance(std::chrono::minutes(3));
  };
  auto answer = export_drink_backup(*stores_, clock_, dialogs_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(target.string()));
  ASSERT_EQ(dialogs_.saves.size(), 1u);
  EXPECT_EQ(dialogs_.saves[0].title, "Back up drink history");
  EXPECT_EQ(dialogs_.saves[0].default_name, "zavo-drink-backup-20250315.json");
  ASSERT_EQ(dialogs_.saves[0].filters.size(), 1u);
  EXPECT_EQ(dialogs_.saves[0].filters[0].name, "Zavo backup");
  EXPECT_EQ(dialogs_.saves[0].filters[0].extensions, std::vector<std::string>{"json"});

  auto written = read_backup_document(slurp(target));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->exported_at, "2025-03-15T10:00:00.250+08:00");
  // 20240502, stored while the dialog was open, is missing here. A day held as a bare number is
  // exported as that number.
  EXPECT_EQ(Json(written->drink_history), (Json{{"20240430", 750}, {"20240501", kDay}}));
}

TEST_F(BackupCommands, ExportRefusalsShowNoDialog) {
  EXPECT_EQ(export_drink_backup(*stores_, clock_, dialogs_).error(), "No drinks to back up yet");
  // This day has no goal member, and the export refuses it before asking where to save.
  seed("20240501", Json::parse(R"({"schemaVersion":1,"total":0,"entries":[]})"));
  EXPECT_EQ(export_drink_backup(*stores_, clock_, dialogs_).error(), "Backup contains an invalid historical goal");
  // The faulty day is cleared first, so the next refusal can come only from the key that is not a
  // date.
  history()->clear();
  seed("lastSeen", Json(1));
  EXPECT_EQ(export_drink_backup(*stores_, clock_, dialogs_).error(), "Invalid record date: lastSeen");
  EXPECT_TRUE(dialogs_.saves.empty());
}

TEST_F(BackupCommands, ExportCancelAndDialogFailure) {
  seed("20240501", kDay);
  // The scripted answer is still the default empty optional, so this is the user closing the
  // dialog: a null result and not an error.
  auto cancelled = export_drink_backup(*stores_, clock_, dialogs_);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->is_null());
  dialogs_.save_answer = std::unexpected(std::string("the dialog broke"));
  EXPECT_EQ(export_drink_backup(*stores_, clock_, dialogs_).error(), "the dialog broke");
}

TEST_F(BackupCommands, ExportNeverReplacesAStoreFileOfTheProgram) {
  seed("20240501", kDay);
  // Some of the store files are made to exist and others are left missing, because a target must
  // be recognised by where it points even when there is no file to compare it with.
  std::ofstream(data_ / "reminder_history_store.json") << "{}";
  std::ofstream(data_ / "sync_store.json") << "{}";
  fs::create_symlink(data_, root_ / "link");
  const std::string before = history_file_text();
  // The same protected folder is reached in different spellings: directly, through "..", through a
  // symbolic link, by a relative path and through ".". Comparing the path texts alone would let
  // some of them through.
  const std::vector<fs::path> targets = {
      data_ / "drink_history_store.json",
      data_ / "sub" / ".." / "config_store.json",  // neither "sub" nor the file exists yet
      root_ / "link" / "cloud_backup_store.json",  // not created yet, through a link
      root_ / "link" / "reminder_history_store.json",
      fs::relative(data_ / "sync_store.json"),
      data_ / "." / "streak_store.json",
  };
  for (const auto& target : targets) {
    dialogs_.save_answer = std::optional<fs::path>(target);
    auto answer = export_drink_backup(*stores_, clock_, dialogs_);
    // A success is turned into the word "written", so an overwritten store file fails with a
    // readable message and error() is not called on a result that has none.
    EXPECT_EQ(answer ? std::string("written") : answer.error(),
              "Cannot overwrite the data file in use. Choose another location.")
        << target;
  }
  EXPECT_EQ(history_file_text(), before);
  EXPECT_EQ(slurp(data_ / "sync_store.json"), "{}");
  EXPECT_FALSE(fs::exists(data_ / "config_store.json"));
  EXPECT_FALSE(fs::exists(data_ / "cloud_backup_store.json"));
  // Anywhere else in the data folder is fine.
  dialogs_.save_answer = std::optional<fs::path>(data_ / "backups" / "b.json");
  // The guard covers the program's own store files and not the whole folder, so a backup in a
  // subfolder of the data folder is written.
  EXPECT_TRUE(export_drink_backup(*stores_, clock_, dialogs_).has_value());
}

TEST_F(BackupCommands, ExportSizeBound) {
  // One day whose padding member makes the document exactly as large as a (small) limit.
  constexpr std::size_t kLimit = 64 * 1024;
  // All builds below share this fixed time, so the export time takes the same number of bytes in
  // each and the size differs by the padding alone.
  clock_.set_now(local_instant(2025, 3, 15, 10));
  Json padded = kDay;
  padded["pad"] = "";
  seed("20240501", padded);
  // With an empty pad the document shows its fixed overhead. Each x then adds one byte, so kLimit
  // minus this size is the padding that fills the limit exactly.
  auto probe = build_backup_export(*stores_, clock_, kLimit);
  ASSERT_TRUE(probe.has_value());
  padded["pad"] = std::string(kLimit - probe->size(), 'x');
  seed("20240501", padded);
  auto exact = build_backup_export(*stores_, clock_, kLimit);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), kLimit);
  // One more character makes the document 65,537 bytes, the first size that is refused. The
  // message names 512 MB whatever limit is passed in.
  padded["pad"] = padded["pad"].get<std::string>() + "x";
  seed("20240501", padded);
  EXPECT_EQ(build_backup_export(*stores_, clock_, kLimit).error(), "Backup exceeds 512 MB and cannot be exported yet");
  // The export's limit is the import's: every file the export writes is read back.
  const fs::path written = raw_file(*exact);
  auto read = read_backup_file(written, kLimit);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->bytes, *exact);
}

TEST_F(BackupCommands, ReaderTable) {
  const std::string good_history = R"({"20240501":750})";
  const auto doc = [](std::string_view members) { return "{" + std::string(members) + "}"; };
  const std::string head = R"("format":"zavo-drink-backup","exportedAt":"2024-05-02T10:00:00+08:00",)";
  // An empty error means that the file must be accepted.
  struct Case {
    std::string name, bytes, error;
  };
  // The nesting cases count three objects around the brackets: the document, drinkHistory and the
  // day. So 124 brackets reach depth 127, which is read, and 125 reach 128, which is refused. A
  // version of the wrong JSON type makes the file invalid, while a proper integer other than 1 is
  // unsupported. The case without an offset also has an empty history, which pins that the export
  // time is checked first.
  const std::vector<Case> cases = {
      {"valid", doc(head + R"("version":1,"drinkHistory":)" + good_history), ""},
      {"with BOM", "\xEF\xBB\xBF" + doc(head + R"("version":1,"drinkHistory":)" + good_history), ""},
      {"only a BOM", "\xEF\xBB\xBF", "This file is not a valid Zavo JSON backup"},
      {"empty", "", "This file is not a valid Zavo JSON backup"},
      {"text after", doc(head + R"("version":1,"drinkHistory":)" + good_history) + "x",
       "This file is not a valid Zavo JSON backup"},
      {"version text", doc(head + R"("version":"1","drinkHistory":)" + good_history),
       "This file is not a valid Zavo JSON backup"},
      {"version 1.0", doc(head + R"("version":1.0,"drinkHistory":)" + good_history),
       "This file is not a valid Zavo JSON backup"},
      {"version 2", doc(head + R"("version":2,"drinkHistory":)" + good_history),
       "Unsupported backup format or version"},
      {"cloud format",
       doc(R"("format":"zavo-cloud-backup","exportedAt":"2024-05-02T10:00:00Z","version":1,"drinkHistory":)" +
           good_history),
       "Unsupported backup format or version"},
      {"extra member", doc(head + R"("version":1,"config":{},"drinkHistory":)" + good_history),
       "This file is not a valid Zavo JSON backup"},
      {"member twice", doc(head + R"("version":1,"version":1,"drinkHistory":)" + good_history),
       "This file is not a valid Zavo JSON backup"},
      {"day twice", doc(head + R"("version":1,"drinkHistory":{"20240501":1,"20240501":2})"),
       "This file is not a valid Zavo JSON backup"},
      {"missing history", doc(head + R"("version":1)"), "This file is not a valid Zavo JSON backup"},
      {"exportedAt with space",
       doc(R"("format":"zavo-drink-backup","exportedAt":"2024-05-02 10:00:00Z","version":1,"drinkHistory":)" +
           good_history),
       ""},
      {"exportedAt without offset, empty history",
       doc(R"("format":"zavo-drink-backup","exportedAt":"2024-05-02T10:00:00","version":1,"drinkHistory":{})"),
       "Backup has an invalid export time"},
      {"empty history", doc(head + R"("version":1,"drinkHistory":{})"), "Backup contains no drinks"},
      // A day key that is no date is left out and named in the preview, as any day out of bound.
      {"bad day", doc(head + R"("version":1,"drinkHistory":{"2024":1})"), ""},
      {"nesting 127",
       doc(head + R"("version":1,"drinkHistory":{"20240501":{"schemaVersion":1,"total":0,"goal":1,"entries":[],"x":)" +
           std::string(124, '[') + std::string(124, ']') + "}}"),
       ""},
      {"nesting 128",
       doc(head + R"("version":1,"drinkHistory":{"20240501":{"schemaVersion":1,"total":0,"goal":1,"entries":[],"x":)" +
           std::string(125, '[') + std::string(125, ']') + "}}"),
       "This file is not a valid Zavo JSON backup"},
      {"number out of range", doc(head + R"("version":1,"drinkHistory":{"20240501":1e400})"),
       "This file is not a valid Zavo JSON backup"},
  };
  for (const auto& c : cases) {
    auto result = preview(raw_file(c.bytes));
    // Success is mapped to an empty string so that accepted and refused cases share one
    // comparison.
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.name;
  }
}

TEST_F(BackupCommands, FileSizeAndEncryptedMarker) {
  const std::string valid = write_backup_document("2024-05-02T10:00:00+08:00", DayMap{{"20240501", Json(1)}});
  // Whitespace after the object pads a valid backup to a (small) limit.
  constexpr std::size_t kLimit = 64 * 1024;
  // The padded file is exactly 65,536 bytes and is read; the next one has a single space more and
  // is refused by its size.
  EXPECT_TRUE(read_backup_file(raw_file(valid + std::string(kLimit - valid.size(), ' ')), kLimit).has_value());
  EXPECT_EQ(read_backup_file(raw_file(valid + std::string(kLimit - valid.size() + 1, ' ')), kLimit).error(),
            "Backup files must be 512 MB or smaller");
  // The marker counts only when it ends within the first 512 bytes.
  const std::string marker(kEncryptedBackupMarker);
  std::string at496 = valid;
  // The 600 spaces go in before the closing brace, so the text reaches past byte 512 and the
  // marker can overwrite whitespace there.
  at496.insert(at496.size() - 1, std::string(600, ' '));
  // The marker is 16 bytes long, so from offset 496 it ends exactly at 512 and is still found.
  // From 497 it ends one byte too late, and the file is then just invalid JSON.
  at496.replace(496, marker.size(), marker);
  EXPECT_EQ(preview(raw_file(at496)).error(), "backup_encrypted_desktop");
  std::string at497 = valid;
  at497.insert(at497.size() - 1, std::string(600, ' '));
  at497.replace(497, marker.size(), marker);
  EXPECT_EQ(preview(raw_file(at497)).error(), "This file is not a valid Zavo JSON backup");
  // One byte short of the full marker is not recognised, while the marker alone is enough without
  // any further content.
  EXPECT_EQ(preview(raw_file(marker.substr(0, 15))).error(), "This file is not a valid Zavo JSON backup");
  EXPECT_EQ(preview(raw_file(marker)).error(), "backup_encrypted_desktop");
  auto missing = preview(root_ / "nope.json");
  EXPECT_TRUE(missing.error().starts_with("Failed to read the file: ")) << missing.error();
}

TEST_F(BackupCommands, OnlyARegularFileIsRead) {
  // A named pipe with no writer would block an ordinary open for good.
  const fs::path pipe = root_ / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path folder = root_ / "folder.json";
  fs::create_directories(folder);
  // A pipe, a folder and a character device each need the same refusal. /dev/null would otherwise
  // read as an empty file and get the message for invalid JSON.
  for (const fs::path& path : {pipe, folder, fs::path("/dev/null")}) {
    auto refused = preview(path);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error(), "This is not a regular file. Choose a backup file.") << path;
  }
  // A link to a regular backup file is read as that file.
  fs::create_symlink(backup_file(Json{{"20240501", kDay}}), root_ / "link.json");
  EXPECT_TRUE(preview(root_ / "link.json").has_value());
}

TEST_F(BackupCommands, PreviewCountsAndReplacesThePendingImport) {
  seed("20240501", Json(1));
  // The middle day is already in the store, so it is skipped. The new amount is 300 + 40 = 340.
  const Json days = {{"20240430", other_day("manual:0")}, {"20240501", kDay}, {"20240502", Json(40)}};
  auto first = preview(backup_file(days, "my backup.json"));
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto json = to_ordered_json(*first);
  // The text is compared from fileName on, which leaves out the token because it differs between
  // previews. detailedEntries is 2 because the skipped day's drink is counted too, while the bare
  // number 40 has no entries.
  EXPECT_EQ(json.dump().substr(json.dump().find("\"fileName\"")),
            R"("fileName":"my backup.json","days":3,"newDays":2,"skippedDays":1,"newAmount":340,)"
            R"("detailedEntries":2,"firstDate":"20240430","lastDate":"20240502","refusedDays":[]})");
  EXPECT_TRUE(std::regex_match(first->token, std::regex("[0-9]+-[0-9]+")));
  // Only one import can be pending, so this preview replaces the first one and makes its token
  // useless, even though both files hold the same days.
  auto second = preview(backup_file(days));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->token, first->token);
  EXPECT_EQ(confirm_drink_import(*stores_, first->token).error(), "Preview expired. Pick the file again.");
  EXPECT_TRUE(confirm_drink_import(*stores_, second->token).has_value());
}

TEST_F(BackupCommands, ConfirmAddsDaysOnceAndCachesTheResult) {
  seed("20240430", Json(5));
  const Json days = {{"20240430", other_day("manual:0")}, {"20240501", kDay}, {"20240502", Json(40)}};
  auto p = preview(backup_file(days));
  ASSERT_TRUE(p.has_value()) << p.error();
  std::vector<std::string> announced;
  // The listener collects the key of every change, which shows which days the import announces and
  // that a repeated confirmation announces none.
  stores_->add_listener([&](const StoreChange& change) { announced.push_back(change.key); });

  // A wrong token changes nothing and leaves the pending import confirmable.
  std::string wrong = p->token;
  // The token ends in a digit. A final 1 becomes 2 and any other digit becomes 1, so the changed
  // token is sure to differ.
  wrong.back() = wrong.back() == '1' ? '2' : '1';
  EXPECT_EQ(confirm_drink_import(*stores_, wrong).error(), "Preview expired. Pick the file again.");

  auto first = confirm_drink_import(*stores_, p->token);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Two days come in, 20240430 is skipped because the store already has it, and the amount is 300
  // + 40 = 340. The last value says that this is not a repeat.
  EXPECT_EQ(*first, (ImportResult{2, 1, 340, false}));
  // Only the added days are announced, in key order; the skipped day stays silent.
  EXPECT_EQ(announced, (std::vector<std::string>{"20240501", "20240502"}));
  // The file holds the compact merged history; the store holds the same.
  EXPECT_EQ(history_file_text(), to_compact_json(Json{{"20240430", 5}, {"20240501", kDay}, {"20240502", 40}}));
  EXPECT_EQ(day("20240501"), kDay);

  // The same token again: the cached counts, marked, even after the history changed.
  ASSERT_TRUE(history()->set("20240501", Json(1)).has_value());
  // The day now holds 1 instead of the imported value. Counting afresh would give other numbers,
  // so equal counts prove that the stored result is used and the changed day is left alone.
  auto second = confirm_drink_import(*stores_, p->token);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (ImportResult{2, 1, 340, true}));
  EXPECT_EQ(serialize_import_result(*second).dump(),
            R"({"importedDays":2,"skippedDays":1,"importedAmount":340,"alreadyImported":true,"refusedDays":[]})");
  EXPECT_EQ(announced.size(), 3u);  // only the test's own set
}

TEST_F(BackupCommands, DaysAndDrinksOutOfBoundAreLeftOutNamedAndNeverBlockRecording) {
  // The fixture's today is 2025-03-15: its own day and tomorrow come in, the day after does not.
  // Today: a drink of 300 ml and one that brings the total to 2^53 - 1.
  Json today = other_day("manual:today");
  // Together with the first drink of 300 ml this makes 9007199254740991, the largest integer a
  // double holds without gaps.
  today["entries"].push_back(Json{{"amount", 9007199254740991u - 300u},
                                  {"timestamp", "2025-03-15T09:00:00+08:00"},
                                  {"type", "water"},
                                  {"requestId", "peer:huge"}});
  today["total"] = 9007199254740991u;
  // The days sit on both sides of each bound: 19991231 is refused and 20000101 accepted, 20250316
  // is accepted and 20250317 refused, and a daily total of 200000000 passes while 200000001 does
  // not.
  const Json days = {{"00000000", Json(100)},       {"19991231", Json(100)},       {"20000101", other_day("m:1")},
                     {"20250315", today},           {"20250316", Json(200000000)}, {"20250317", Json(100)},
                     {"20240101", Json(200000001)}, {"99991231", other_day("m:2")}};
  auto p = preview(backup_file(days));
  ASSERT_TRUE(p.has_value()) << p.error();
  // The refusals come in key order. 20250315 is listed for its oversized drink alone; the day
  // itself is still imported with its other drink.
  EXPECT_EQ(to_ordered_json(p->refused_days).dump(),
            R"([{"dateKey":"00000000","reason":"Invalid record date: 00000000"},)"
            R"({"dateKey":"19991231","reason":"Invalid record date: 19991231"},)"
            R"({"dateKey":"20240101","reason":"Backup contains an invalid daily total"},)"
            R"({"dateKey":"20250315","reason":"Backup contains an invalid drink amount"},)"
            R"({"dateKey":"20250317","reason":"Invalid record date: 20250317"},)"
            R"({"dateKey":"99991231","reason":"Invalid record date: 99991231"}])");
  EXPECT_EQ(p->days, 3u);
  EXPECT_EQ(p->new_days, 3u);
  // The parts are 20000101 with 300, today with its remaining 300, and 20250316 with 200000000.
  // The amounts of refused days and drinks are not counted.
  EXPECT_EQ(p->new_amount, 300u + 300u + 200000000u);
  EXPECT_EQ(p->first_date, "20000101");
  EXPECT_EQ(p->last_date, "20250316");

  // The import's answer names the days the preview named.
  auto done = confirm_drink_import(*stores_, p->token);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, (ImportResult{3, 0, 200000600, false, p->refused_days}));
  const Json stored = history_on_disk();
  EXPECT_EQ(stored.size(), 3u) << stored.dump();
  // The stored total is worked out again from the remaining drink. Keeping the file's total would
  // leave the day at 2^53 - 1.
  EXPECT_EQ(stored["20250315"]["total"], 300);
  EXPECT_EQ(stored["20250315"]["entries"].size(), 1u);

  // Today's day takes the user's drinks again.
  auto recorded = record_drink_entry(*stores_, 250, "manual:after", "water", clock_.local_now());
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  // The 300 ml that came in plus the 250 ml recorded now give 550, so the import did not push
  // today past a limit that blocks new drinks.
  EXPECT_EQ(recorded->total, 550u);
}

TEST_F(BackupCommands, ABackupWithOnlyRefusedDaysPreviewsNothingToAdd) {
  // The file does hold a day, so it is not rejected as empty. The preview succeeds with zero
  // counts and lets the user see why nothing would be added.
  auto p = preview(backup_file(Json{{"99991231", Json(100)}}));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(to_ordered_json(*p).dump().substr(to_ordered_json(*p).dump().find("\"days\"")),
            R"("days":0,"newDays":0,"skippedDays":0,"newAmount":0,"detailedEntries":0,"firstDate":"","lastDate":"",)"
            R"("refusedDays":[{"dateKey":"99991231","reason":"Invalid record date: 99991231"}]})");
  // Confirming is still allowed: it answers with zeros and the refused day and adds nothing to the
  // history.
  auto done = confirm_drink_import(*stores_, p->token);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, (ImportResult{0, 0, 0, false, p->refused_days}));
  EXPECT_TRUE(history()->snapshot().empty());
}

TEST_F(BackupCommands, AtTheBoundTheConfirmationKeepsOnlyTheDaysItMayImportAndNoneAfter) {
  // One local day padded until the history's compact text has room for one more day of 40 ml
  // (`"20240502":40` takes 14 bytes with its comma) but not two.
  Json padded = Json::parse(R"({"schemaVersion":1,"total":0,"goal":1,"entries":[],"pad":""})");
  DayMap local{{"20240101", padded}};
  // This leaves 20 bytes free. The first new day takes 14 of them, and the remaining 6 cannot hold
  // another 14. The size is measured with an empty pad, so each x uses up exactly one byte.
  padded["pad"] = std::string(kMaxHistoryTextBytes - 20 - history_text_bytes(local), 'x');
  seed("20240101", padded);
  auto p = preview(
      backup_file(Json{{"20240502", Json(40)}, {"20240503", Json(50)}, {"20240504", Json(60)}, {"99991231", Json(1)}}));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->new_days, 1u);
  std::vector<std::string> named;
  for (const auto& day : p->refused_days) named.push_back(day.key);
  // Days that no longer fit are named next to the one with a date out of bound, so the user learns
  // about both kinds of refusal.
  EXPECT_EQ(named, (std::vector<std::string>{"20240503", "20240504", "99991231"}));
  // Reads the pending import under its mutex. A null value means that nothing is pending, and an
  // empty object means that an import is pending but holds no days.
  auto kept = [] {
    auto slot = PENDING_IMPORT_SLOT.mutex.lock();
    return PENDING_IMPORT_SLOT.pending ? Json(PENDING_IMPORT_SLOT.pending->backup.drink_history) : Json();
  };
  // The refused days are dropped at the preview already, so the confirmation cannot bring them in.
  EXPECT_EQ(kept(), (Json{{"20240502", 40}}));

  auto done = confirm_drink_import(*stores_, p->token);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, (ImportResult{1, 0, 40, false, p->refused_days}));
  // After the import the days are released but the pending entry stays, because it holds the token
  // and the result for a repeated confirmation.
  EXPECT_EQ(kept(), Json::object());
  EXPECT_EQ(day("20240502"), Json(40));
  // A second confirmation answers the same from the result alone.
  auto again = confirm_drink_import(*stores_, p->token);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, (ImportResult{1, 0, 40, true, p->refused_days}));
}

TEST_F(BackupCommands, ADayRecordedAfterThePreviewIsSkipped) {
  const Json days = {{"20240501", kDay}, {"20240502", Json(40)}};
  auto p = preview(backup_file(days));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->new_days, 2u);
  // The preview promised two new days, but this one is stored before the confirmation, so the
  // earlier counts no longer hold.
  seed("20240502", Json(7));
  auto result = confirm_drink_import(*stores_, p->token);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The confirmation counts against the history as it is now: one day added, one skipped, and 300
  // instead of the previewed 340.
  EXPECT_EQ(*result, (ImportResult{1, 1, 300, false}));
  // The user's own value wins over the one in the backup.
  EXPECT_EQ(day("20240502"), Json(7));
}

TEST_F(BackupCommands, AllDaysPresentWritesNothing) {
  seed("20240501", Json(1));
  const auto before = fs::last_write_time(history_file());
  auto p = preview(backup_file(Json{{"20240501", kDay}}));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->new_days, 0u);
  EXPECT_EQ(p->new_amount, 0u);
  EXPECT_EQ(p->skipped_days, 1u);
  fs::remove(history_file());  // a rewrite would bring it back
  // With nothing to add, no commit takes place, so even the missing history file is no obstacle.
  // The result is cached all the same, as the next call shows.
  EXPECT_EQ(*confirm_drink_import(*stores_, p->token), (ImportResult{0, 1, 0, false}));
  EXPECT_EQ(*confirm_drink_import(*stores_, p->token), (ImportResult{0, 1, 0, true}));
  EXPECT_FALSE(fs::exists(history_file()));
  (void)before;
}

TEST_F(BackupCommands, AFailedCommitCanBeRetried) {
  seed("20240430", Json(5));
  auto p = preview(backup_file(Json{{"20240501", kDay}}));
  ASSERT_TRUE(p.has_value());
  // The file changed behind the store.
  std::ofstream(history_file(), std::ios::trunc) << R"({"20240430":6})";
  // The file now says 6 while the store holds 5. The commit refuses, because writing the merged
  // history would silently discard the change made to the file.
  EXPECT_EQ(confirm_drink_import(*stores_, p->token).error(),
            "The drink history on this computer has changed. Restart the app and try again.");
  // The store in memory is unchanged as well, so after a failed commit neither side holds the new
  // day.
  EXPECT_FALSE(history()->has("20240501"));
  EXPECT_EQ(history_file_text(), R"({"20240430":6})");
  // Once the file matches the store again, the same token imports.
  ASSERT_TRUE(history()->save().has_value());
  // The save above wrote the store's 5 over the 6, which ends the mismatch. The pending import
  // survived the failure, so no new preview is needed.
  auto retried = confirm_drink_import(*stores_, p->token);
  ASSERT_TRUE(retried.has_value()) << retried.error();
  // The last value is false because the failed attempt left no cached result; this is the first
  // confirmation that succeeded.
  EXPECT_EQ(*retried, (ImportResult{1, 0, 300, false}));
  EXPECT_TRUE(history_on_disk().contains("20240501"));
}

TEST_F(BackupCommands, DialogDrivenPreview) {
  seed("20240430", Json(5));
  auto p = preview(backup_file(Json{{"20240501", kDay}}));
  ASSERT_TRUE(p.has_value());
  // Closing the open dialog answers null and drops the earlier preview.
  auto closed = preview_drink_import(*stores_, clock_, dialogs_);
  // Closing the dialog is a normal outcome with a null answer, as it is for the export.
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->is_null());
  ASSERT_EQ(dialogs_.opens.size(), 1u);
  EXPECT_EQ(dialogs_.opens[0].title, "Choose a drink history backup");
  ASSERT_EQ(dialogs_.opens[0].filters.size(), 1u);
  EXPECT_EQ(dialogs_.opens[0].filters[0].extensions, (std::vector<std::string>{"json"}));  // only what the import reads
  // The token was valid until the dialog was opened again. Choosing anew gives up the earlier
  // preview even if no file is picked.
  EXPECT_EQ(confirm_drink_import(*stores_, p->token).error(), "Preview expired. Pick the file again.");

  dialogs_.open_answer = std::optional<fs::path>(backup_file(Json{{"20240501", kDay}}));
  auto shown = preview_drink_import(*stores_, clock_, dialogs_);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ((*shown)["newDays"], 1);
  // The token from the JSON answer is all the caller needs to confirm, just as with the path based
  // preview.
  EXPECT_TRUE(confirm_drink_import(*stores_, (*shown)["token"].get<std::string>()).has_value());
}

}  // namespace
}  // namespace zavo
