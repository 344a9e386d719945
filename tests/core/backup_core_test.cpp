// The backup document, the drink-history rule set, the atomic history commit and the import
// planner, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/backup/backup_document.hpp"
#include "core/backup/history_commit.hpp"
#include "core/backup/import_plan.hpp"
#include "core/drinks/drink_store.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

using testing_support::DrinkFixture;
using testing_support::slurp;
namespace fs = std::filesystem;

// Text that fails to parse is reported as a test failure together with the text, and an empty map
// is returned so the calling test can run on. An unexpected empty result later in a test may
// therefore come from broken input.
DayMap days_of(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? parsed->get<DayMap>() : DayMap{};
}

// Success comes back as an empty string, so a table can hold the expected outcome of valid and
// invalid days in one string column and compare with a single check.
std::string validation_error(std::string_view text) {
  auto result = validate_drink_history(days_of(text));
  return result ? std::string() : result.error();
}

// The id and the timestamp are pasted in as raw JSON, so the caller brings the quotes. This lets a
// case pass null or 5 where text belongs. An empty id leaves the member out: entry() gives
// {"amount":100,"timestamp":"2024-02-29T08:00:00+08:00"}, and entry("\"a\"") adds "requestId":"a"
// at the end.
std::string entry(std::string_view id_member = "", std::uint64_t amount = 100,
                  std::string_view timestamp = "\"2024-02-29T08:00:00+08:00\"") {
  std::string out = "{\"amount\":" + std::to_string(amount) + ",\"timestamp\":" + std::string(timestamp);
  if (!id_member.empty()) out += ",\"requestId\":" + std::string(id_member);
  return out + "}";
}

// All four arguments are raw JSON. The entries go between the brackets, so an empty string gives
// an empty list, and extra holds whole members without a leading comma. The default total of 300
// covers up to three default entries of 100, so a case that tests something else does not trip
// over the total.
std::string day_text(std::string_view entries, std::string_view extra = "", std::string_view total = "300",
                     std::string_view goal = "1500") {
  std::string out = "{\"schemaVersion\":1,\"total\":" + std::string(total) + ",\"goal\":" + std::string(goal) +
                    ",\"entries\":[" + std::string(entries) + "]";
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

// 2049 entries of 2^53 - 1: their sum no longer fits 64 bits.
std::string many_max_entries() {
  // 2048 such entries add up to 2^64 - 2048 and still fit, so 2049 is the smallest count that
  // overflows. Each amount is valid alone, and the fault appears only in the sum. A wrapped sum
  // would still exceed the total of 300 and give the other message, so the expected text tells the
  // two checks apart.
  std::string out;
  for (int i = 0; i < 2049; ++i) out += (i ? "," : "") + entry("", 9007199254740991);
  return out;
}

class BackupCoreTest : public DrinkFixture {};

TEST_F(BackupCoreTest, ValidationTable) {
  const std::string id160(160, 'a');
  const std::string id161(161, 'a');
  struct Case {
    std::string name;
    std::string days;
    std::string error;  // empty: valid
  };
  // Limits are tested from both sides, such as 2^53 - 1 accepted and 2^53 refused, or an id of 160
  // bytes against 161. The total may exceed the sum of the entries but not fall below it. The last
  // two rows fix the order of checking: days go by key, not by their place in the text, and an
  // entry is checked completely before the next one is looked at.
  const std::vector<Case> cases = {
      {"empty map", "{}", ""},
      {"legacy 0 and 2^53-1", R"({"20240101":0,"20240102":9007199254740991})", ""},
      {"legacy 2^53", R"({"20240101":9007199254740992})", "Unsupported drink format for 20240101"},
      {"legacy negative", R"({"20240101":-1})", "Unsupported drink format for 20240101"},
      {"legacy fraction", R"({"20240101":5.5})", "Unsupported drink format for 20240101"},
      {"legacy text", R"({"20240101":"5"})", "Unsupported drink format for 20240101"},
      {"29 Feb leap", R"({"20240229":1})", ""},
      {"29 Feb common", R"({"20230229":1})", "Invalid record date: 20230229"},
      {"7 digits", R"({"2024010":1})", "Invalid record date: 2024010"},
      {"9 digits", R"({"202401011":1})", "Invalid record date: 202401011"},
      {"hyphen", R"({"2024-01-1":1})", "Invalid record date: 2024-01-1"},
      {"non-ASCII digit", "{\"2024010\xD9\xA1\":1}", "Invalid record date: 2024010\xD9\xA1"},
      {"schema 2", R"({"20240101":{"schemaVersion":2,"total":0,"goal":1,"entries":[]}})",
       "Unsupported drink format for 20240101"},
      {"schema 1.0", R"({"20240101":{"schemaVersion":1.0,"total":0,"goal":1,"entries":[]}})",
       "Unsupported drink format for 20240101"},
      {"schema text", R"({"20240101":{"schemaVersion":"1","total":0,"goal":1,"entries":[]}})",
       "Unsupported drink format for 20240101"},
      {"null day", R"({"20240101":null})", "Unsupported drink format for 20240101"},
      {"total 0, no entries", "{\"20240101\":" + day_text("", "", "0") + "}", ""},
      {"no total", R"({"20240101":{"schemaVersion":1,"goal":1,"entries":[]}})",
       "Backup contains an invalid daily total"},
      {"total 2^53", "{\"20240101\":" + day_text("", "", "9007199254740992") + "}",
       "Backup contains an invalid daily total"},
      {"goal 0", "{\"20240101\":" + day_text("", "", "0", "0") + "}", "Backup contains an invalid historical goal"},
      {"no goal", R"({"20240101":{"schemaVersion":1,"total":0,"entries":[]}})",
       "Backup contains an invalid historical goal"},
      {"goal text", "{\"20240101\":" + day_text("", "", "0", "\"1\"") + "}",
       "Backup contains an invalid historical goal"},
      {"no entries", R"({"20240101":{"schemaVersion":1,"total":0,"goal":1}})", "Backup is missing the list of drinks"},
      {"300 over 100+150", "{\"20240101\":" + day_text(entry("", 100) + "," + entry("", 150)) + "}", ""},
      {"200 under 100+150", "{\"20240101\":" + day_text(entry("", 100) + "," + entry("", 150), "", "200") + "}",
       "Drinks on 20240101 add up to more than that day's total"},
      {"amount 0", "{\"20240101\":" + day_text(entry("", 0)) + "}", "Backup contains an invalid drink amount"},
      {"entry not an object", "{\"20240101\":" + day_text("5") + "}", "Backup contains an invalid drink amount"},
      {"amounts overflow", "{\"20240101\":" + day_text(many_max_entries()) + "}", "Backup drink amount out of range"},
      {"no timestamp", "{\"20240101\":" + day_text("{\"amount\":5}") + "}", "A drink in the backup has no time"},
      {"numeric timestamp", "{\"20240101\":" + day_text(entry("", 5, "5")) + "}", "A drink in the backup has no time"},
      {"space and offset", "{\"20240101\":" + day_text(entry("", 5, "\"2024-01-01 08:00:00.5-05:30\"")) + "}", ""},
      {"no offset", "{\"20240101\":" + day_text(entry("", 5, "\"2024-01-01T08:00:00\"")) + "}",
       "Backup contains an invalid timestamp"},
      {"hour 24", "{\"20240101\":" + day_text(entry("", 5, "\"2024-01-01T24:00:00Z\"")) + "}",
       "Backup contains an invalid timestamp"},
      {"id null", "{\"20240101\":" + day_text(entry("null")) + "}", "Backup contains an invalid drink ID"},
      {"id empty", "{\"20240101\":" + day_text(entry("\"\"")) + "}", "Backup contains an invalid drink ID"},
      {"id 160 bytes", "{\"20240101\":" + day_text(entry("\"" + id160 + "\"")) + "}", ""},
      {"id 161 bytes", "{\"20240101\":" + day_text(entry("\"" + id161 + "\"")) + "}",
       "Backup contains an invalid drink ID"},
      {"id non-ASCII", "{\"20240101\":" + day_text(entry("\"\xC3\xA9\"")) + "}", "Backup contains an invalid drink ID"},
      {"entries without ids", "{\"20240101\":" + day_text(entry() + "," + entry()) + "}", ""},
      {"id entry and revoked, same day",
       "{\"20240101\":" + day_text(entry("\"a\""), "\"revokedRequestIds\":[\"a\"]") + "}",
       "Backup contains duplicate or undone drink IDs"},
      {"id entry and revoked, other day",
       "{\"20240101\":" + day_text(entry("\"a\"")) + ",\"20240102\":" + day_text("", "\"revokedRequestIds\":[\"a\"]") +
           "}",
       "Backup contains duplicate or undone drink IDs"},
      {"id on two days",
       "{\"20240101\":" + day_text(entry("\"a\"")) + ",\"20240102\":" + day_text(entry("\"a\"")) + "}",
       "Backup contains duplicate or undone drink IDs"},
      {"revoked twice", "{\"20240101\":" + day_text("", "\"revokedRequestIds\":[\"a\",\"a\"]") + "}",
       "Backup contains duplicate or undone drink IDs"},
      {"revoked empty", "{\"20240101\":" + day_text("", "\"revokedRequestIds\":[]") + "}", ""},
      {"revoked null", "{\"20240101\":" + day_text("", "\"revokedRequestIds\":null") + "}",
       "Backup has an invalid list of undone drinks"},
      {"revoked object", "{\"20240101\":" + day_text("", "\"revokedRequestIds\":{}") + "}",
       "Backup has an invalid list of undone drinks"},
      {"unknown type and members",
       "{\"20240101\":" +
           day_text("{\"amount\":5,\"timestamp\":\"2024-01-01T08:00:00Z\",\"type\":7,\"x\":[1]}", "\"y\":true") + "}",
       ""},
      {"smaller key reported first", R"({"20240102":{"schemaVersion":2},"20240101":{"schemaVersion":1,"goal":1}})",
       "Backup contains an invalid daily total"},
      {"bad timestamp before later bad amount",
       "{\"20240101\":" + day_text(entry("", 5, "\"x\"") + "," + entry("", 0)) + "}",
       "Backup contains an invalid timestamp"},
  };
  // A failed row does not stop the loop, so one run shows every row that is wrong, each with its
  // name.
  for (const auto& c : cases) EXPECT_EQ(validation_error(c.days), c.error) << c.name;
}

TEST_F(BackupCoreTest, ValidationSpeaksTheCurrentLanguage) {
  // The language has to be set before the check runs, because the error text is built in the
  // language current at that moment. The input is the one the table above uses for a common year,
  // so only the wording differs.
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::ZhCn));
  EXPECT_EQ(validation_error(R"({"20230229":1})"), "无效的记录日期：20230229");
}

TEST_F(BackupCoreTest, DocumentLayoutAndOrder) {
  // Days and members are given out of order on purpose, with an unknown member and a quote inside
  // an id. The raw string keeps the backslash, so the parsed id is r"1 and the writer has to
  // escape it again.
  const DayMap days = days_of(R"({"20240102":7,"20240101":{"total":300,"schemaVersion":1,"revokedRequestIds":[],
     "goal":1500,"entries":[{"type":"tea","timestamp":"2024-01-01T08:00:00+08:00","requestId":"r\"1","amount":300}],
     "note":{}}})");
  const std::string text = write_backup_document("2024-01-02T10:00:00+08:00", days);
  // Days, and the members inside them, come out sorted by name, while the four outer members keep
  // a fixed order that is not alphabetical. Empty lists and objects stay on one line, and no
  // newline follows the last brace. The comparison is byte for byte, so any change of spacing
  // fails here.
  const std::string expected =
      "{\n"
      "  \"format\": \"zavo-drink-backup\",\n"
      "  \"version\": 1,\n"
      "  \"exportedAt\": \"2024-01-02T10:00:00+08:00\",\n"
      "  \"drinkHistory\": {\n"
      "    \"20240101\": {\n"
      "      \"entries\": [\n"
      "        {\n"
      "          \"amount\": 300,\n"
      "          \"requestId\": \"r\\\"1\",\n"
      "          \"timestamp\": \"2024-01-01T08:00:00+08:00\",\n"
      "          \"type\": \"tea\"\n"
      "        }\n"
      "      ],\n"
      "      \"goal\": 1500,\n"
      "      \"note\": {},\n"
      "      \"revokedRequestIds\": [],\n"
      "      \"schemaVersion\": 1,\n"
      "      \"total\": 300\n"
      "    },\n"
      "    \"20240102\": 7\n"
      "  }\n"
      "}";
  EXPECT_EQ(text, expected);
  // What the writer emits, the reader takes back unchanged.
  auto back = read_backup_document(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(Json(back->drink_history), Json(days));
}

TEST_F(BackupCoreTest, ExportedAtFraction) {
  LocalDateTime t{2024, 5, 1, 9, 5, 3, 0, 3, 0};
  // Zero nanoseconds leave the fraction out completely, and a zero offset is written as +00:00,
  // not as Z.
  EXPECT_EQ(backup_exported_at(t), "2024-05-01T09:05:03+00:00");
  t.nanosecond = 250'000'000;
  // This is -19800 seconds. The sign stands once in front and covers hours and minutes alike,
  // giving -05:30.
  t.utc_offset_seconds = -(5 * 3600 + 30 * 60);
  EXPECT_EQ(backup_exported_at(t), "2024-05-01T09:05:03.250-05:30");
  // The fraction grows in groups of three digits, to the shortest that loses nothing: 250,000,000
  // ns needs .250, 250,001,000 ns needs .250001, and a single nanosecond needs all nine digits.
  t.nanosecond = 250'001'000;
  EXPECT_EQ(backup_exported_at(t), "2024-05-01T09:05:03.250001-05:30");
  t.nanosecond = 1;
  EXPECT_EQ(backup_exported_at(t), "2024-05-01T09:05:03.000000001-05:30");
}

// --- write_file_atomically and add_planned_days ---

std::vector<std::string> leftovers(const fs::path& folder) {
  // Only the folder itself is searched, not its subfolders, so callers pass the folder that holds
  // the target.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (is_atomic_temp_name(e.path().filename().string())) names.push_back(e.path().filename().string());
  }
  return names;
}

TEST_F(BackupCoreTest, AtomicWriteCreatesFoldersAndReplaces) {
  // Neither a nor b is created by the test, so the first write has to make both, and the second
  // has to replace an existing file.
  const fs::path target = root_ / "a" / "b" / "backup.json";
  ASSERT_TRUE(write_file_atomically(target, "one").has_value());
  ASSERT_TRUE(write_file_atomically(target, "two").has_value());
  EXPECT_EQ(slurp(target), "two");
  EXPECT_TRUE(leftovers(target.parent_path()).empty());
  // Neither the root nor an empty path ends in a file name, so there is nothing to write to.
  EXPECT_EQ(write_file_atomically("/", "x").error(), "Invalid file location");
  EXPECT_EQ(write_file_atomically("", "x").error(), "Invalid file location");
}

TEST_F(BackupCoreTest, AtomicWriteSkipsTakenTemporaryNamesAndGivesUpAfter32) {
  const fs::path target = root_ / "backup.json";
  // Occupy the next 5 names: the write goes on with the sixth.
  const std::uint64_t next = next_backup_sequence() + 1;
  for (std::uint64_t n = next; n < next + 5; ++n) std::ofstream(root_ / backup_temp_name(target, n)) << "taken";
  ASSERT_TRUE(write_file_atomically(target, "ok").has_value());
  EXPECT_EQ(slurp(target), "ok");
  // Exactly five means two things: the write removed or renamed its own temporary file, and it
  // left the files it did not create alone.
  EXPECT_EQ(leftovers(root_).size(), 5u);
  // Occupy the next 32 names: nothing is written.
  const std::uint64_t from = next_backup_sequence() + 1;
  for (std::uint64_t n = from; n < from + 32; ++n) std::ofstream(root_ / backup_temp_name(target, n)) << "taken";
  EXPECT_EQ(write_file_atomically(target, "lost").error(), "Failed to create a unique temporary file. Please retry.");
  EXPECT_EQ(slurp(target), "ok");
  // The names are the ones the start-up clean-up removes once stale.
  EXPECT_TRUE(is_atomic_temp_name(backup_temp_name(target, next_backup_sequence() + 1)));
}

TEST_F(BackupCoreTest, AtomicWriteFailuresLeaveTheTargetAndNoTemporaryFile) {
  // A non-empty folder cannot be replaced by a file.
  const fs::path target = root_ / "busy";
  // The inner folder also serves as evidence: finding it afterwards shows that the failed
  // replacement did not clear the target.
  fs::create_directories(target / "inside");
  auto replaced = write_file_atomically(target, "x");
  ASSERT_FALSE(replaced.has_value());
  // Only the start of the message is compared, because a variable reason follows the colon.
  EXPECT_TRUE(replaced.error().starts_with("Failed to replace the file. The original is unchanged: "))
      << replaced.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The temporary file is made beside the target, so the root is where one would remain if the
  // failed replacement did not tidy up.
  EXPECT_TRUE(leftovers(root_).empty());
  // A parent that is a plain file.
  std::ofstream(root_ / "plain") << "x";
  auto folder = write_file_atomically(root_ / "plain" / "f.json", "x");
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("Failed to create the folder: ")) << folder.error();
}

TEST_F(BackupCoreTest, ConcurrentWritesIntoOneFolderBothSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // The targets differ but share one folder, so the writers must not collide on temporary names.
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run. The
    // counter is shared by reference and is therefore atomic.
    threads.emplace_back([&, i] {
      if (write_file_atomically(root_ / ("f" + std::to_string(i)), std::string(100000, 'x'))) ++ok;
    });
  }
  // All threads must end before the counter is read and before the locals they refer to go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_TRUE(leftovers(root_).empty());
}

// Plans `incoming` against the drink history and adds it, holding the locks as the commands do.
std::expected<void, std::string> add_to_history(Store& store, const DayMap& incoming) {
  // The history lock is taken first and the store's update lock second, the same order as in the
  // waiting-writer helper below. Both are handed on by reference, since the adding may release the
  // history to a waiting writer midway and take it back.
  std::optional<PoisonableMutex::Guard> guard = DRINK_HISTORY_LOCK.lock();
  auto updating = store.lock_updates();
  // Planning happens under the same locks as the adding, so the history cannot change between the
  // two steps.
  auto plan = plan_against_store(store, incoming);
  if (!plan) return std::unexpected(plan.error());
  return add_planned_days(store, incoming, *plan, guard, updating);
}

TEST_F(BackupCoreTest, AddedDaysReachTheFileOnlyWhileItHoldsTheStoredHistory) {
  // The members of the first day are not in sorted order, so the exact comparison of the file
  // below also covers how they are written.
  const DayMap incoming = days_of(R"({"20240102":{"total":5,"goal":1,"schemaVersion":1,"entries":[]},"20240103":7})");
  const std::vector<std::string> keys{"20240102", "20240103"};
  const auto add = [&] {
    auto done = add_to_history(*history(), incoming);
    return done ? std::string() : done.error();
  };
  const std::string changed = "The drink history on this computer has changed. Restart the app and try again.";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no file
    std::string error;
  };
  // Spacing does not matter, but values are compared more strictly than as numbers: 3.0 equals 3
  // and is still refused. The last two rows give the other error, because there the file cannot be
  // taken as a history at all, as opposed to holding a different one.
  const std::vector<Case> cases = {
      {"no file, an empty store", std::nullopt, ""},
      {"the store's own text", R"({"20240101":3})", ""},
      // A file an earlier version wrote indented, keys in another order, holds the same values.
      {"the same values indented", "{\n  \"20240101\": 3\n}\n", ""},
      {"a value changed behind the store", R"({"20240101":4})", changed},
      {"a number in another form", R"({"20240101":3.0})", changed},
      {"no file while the store holds a day", std::nullopt, changed},
      {"a byte-order mark", "\xEF\xBB\xBF{\"20240101\":3}",
       "The drink history on this computer could not be read. Import stopped."},
      {"no object", "[]", "The drink history on this computer could not be read. Import stopped."},
  };
  for (const auto& c : cases) {
    // The rows share one store, so each begins by removing what the previous one left.
    for (const auto& key : history()->keys()) history()->remove(key);
    // The row is picked out by its exact name. Renaming it only in the table would put a day into
    // the store, and the row would then fail like the one with a missing file.
    if (c.name != "no file, an empty store") {
      ASSERT_TRUE(history()->set("20240101", Json(3)).has_value());
    }
    // The file is removed and rewritten by hand after the store is filled, so what it holds comes
    // from the row alone.
    fs::remove(history_file());
    if (c.file) {
      fs::create_directories(history_file().parent_path());
      // Binary mode keeps the row's bytes exactly as given, since they are compared again after a
      // refusal.
      std::ofstream(history_file(), std::ios::binary) << *c.file;
    }
    // Taken before the adding, this is the base for the expected result of a success and the state
    // that must remain after a refusal.
    const auto before = history()->snapshot();
    EXPECT_EQ(add(), c.error) << c.name;
    if (c.error.empty()) {
      // The file holds the store's compact text with the days added, and the store holds them.
      Json expected = before;
      for (const auto& key : keys) expected[key] = incoming.at(key);
      // For the indented row this also shows that the file is rewritten in compact form, not
      // extended in its old layout.
      EXPECT_EQ(slurp(history_file()), to_compact_json(expected)) << c.name;
      EXPECT_EQ(history()->snapshot(), expected) << c.name;
    } else {
      // A refusal may not leave planned days behind in memory, where a later save would write them
      // out.
      EXPECT_EQ(history()->snapshot(), before) << c.name;
      if (c.file) {
        EXPECT_EQ(slurp(history_file()), *c.file) << c.name;
      }
    }
  }
}

TEST_F(BackupCoreTest, AFailedWriteOfAddedDaysLeavesTheHistoryAsItWas) {
  ASSERT_TRUE(history()->set("20240101", Json(3)).has_value());
  // Without this save the store would hold a day the file lacks, and the adding would be refused
  // as a changed history before it ever reached the write.
  ASSERT_TRUE(history()->save().has_value());
  const std::string text = slurp(history_file());
  const fs::path aside = root_ / "aside.json";
  // Just before the rename, a folder takes the file's place: the save cannot replace it.
  stores_->set_write_hooks(AtomicWriteHooks{[&](const fs::path&) {
    // The real file is moved aside and not deleted, so it can be put back and compared at the end.
    fs::rename(history_file(), aside);
    fs::create_directories(history_file() / "in-the-way");
  }});
  auto done = add_to_history(*history(), days_of(R"({"20240102":4})"));
  // The hook is removed before the first assertion that can leave the test, and before the later
  // save, which has to go through normally.
  stores_->set_write_hooks({});
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with("Save failed, please retry: ")) << done.error();
  // The new day had to be added in memory before it could be saved, so this checks that it was
  // taken out again.
  EXPECT_EQ(history()->snapshot(), Json::parse(R"({"20240101":3})"));
  // The folder has to go first, because a file cannot be renamed onto a folder.
  fs::remove_all(history_file());
  fs::rename(aside, history_file());
  EXPECT_EQ(slurp(history_file()), text);
  // Nothing of the failed save is left for a later one: the next save writes the history as it is.
  ASSERT_TRUE(history()->save().has_value());
  EXPECT_EQ(slurp(history_file()), text);
}

// A day of `drinks` drinks of 1 ml, ids tagged with `tag`.
Json day_of_drinks(std::size_t drinks, const std::string& tag) {
  // The tag keeps ids apart between days, as in 20240102:0 and 20240103:0. Without it the days
  // would clash as duplicates. With 1 ml per drink, the total equals the number of entries, so the
  // day satisfies the rule on totals.
  Json entries = Json::array();
  for (std::size_t i = 0; i < drinks; ++i) {
    entries.push_back(Json{{"amount", 1},
                           {"requestId", tag + ":" + std::to_string(i)},
                           {"timestamp", "2024-01-01T08:00:00+00:00"},
                           {"type", "water"}});
  }
  return Json{{"entries", entries}, {"goal", 2000}, {"schemaVersion", 1}, {"total", drinks}};
}

// Three days of a full step each, added while a writer already waits for the history: it sets its
// own version of the last day and saves. Answers the adding's result, the plan it left and the
// file as the writer's save left it.
struct AddWithWriter {
  std::expected<void, std::string> done;
  // The adding updates this plan as it goes, so after the call it tells what really happened, not
  // what was intended.
  ImportPlan plan;
  std::string written;
};

AddWithWriter add_with_waiting_writer(Store& store, const DayMap& incoming, const fs::path& file) {
  AddWithWriter out;
  // The lock is held before the writer thread starts, so the writer cannot get in early and has to
  // queue.
  std::optional<PoisonableMutex::Guard> guard = DRINK_HISTORY_LOCK.lock();
  auto updating = store.lock_updates();
  std::thread writer([&] {
    auto mine = DRINK_HISTORY_LOCK.lock();
    EXPECT_TRUE(store.set("20240104", Json(7)).has_value());
    EXPECT_TRUE(store.save().has_value());
    // The file is read while the writer still holds the history lock, before the adding can go on
    // and write its own version.
    out.written = slurp(file);
  });
  while (DRINK_HISTORY_LOCK.waiting() == 0) std::this_thread::yield();
  // The writer is known to be queued by now but has changed nothing, so the plan still counts all
  // three days. The drop to two can only happen during the adding.
  out.plan = *plan_against_store(store, incoming);
  EXPECT_EQ(out.plan.imported_days, 3u);
  out.done = add_planned_days(store, incoming, out.plan, guard, updating);
  // Although the lock was given up along the way, the caller must get it back held.
  EXPECT_TRUE(guard.has_value());
  // The locks are released in the reverse order of taking them.
  updating.unlock();
  guard.reset();
  // The writer fills a member of the result through a reference, so it has to finish before the
  // result is returned.
  writer.join();
  return out;
}

DayMap three_full_days() {
  DayMap incoming;
  // Each day fills one step by itself, so the adding has a point between days at which it can let
  // the writer in. The key doubles as the id tag.
  for (const char* key : {"20240102", "20240103", "20240104"}) incoming[key] = day_of_drinks(kHistoryStepEntries, key);
  return incoming;
}

TEST_F(BackupCoreTest, AWriterWaitingDuringALongAddGoesFirstAndItsDayIsKept) {
  const DayMap incoming = three_full_days();
  auto r = add_with_waiting_writer(*history(), incoming, history_file());
  ASSERT_TRUE(r.done.has_value()) << r.done.error();
  // The writer went after the first step: its save held that whole day and its own, nothing more.
  const Json written = Json::parse(r.written);
  // The third day was not yet in the file at this point, and the planned version of the fourth
  // never replaced the writer's.
  EXPECT_EQ(written.size(), 2u);
  EXPECT_EQ(written["20240102"], incoming.at("20240102"));
  EXPECT_EQ(written["20240104"], Json(7));
  // Its day stays; the rest is added and counted as it went.
  EXPECT_EQ(r.plan.added, (std::vector<std::string>{"20240102", "20240103"}));
  EXPECT_EQ(r.plan.imported_days, 2u);
  EXPECT_EQ(r.plan.skipped_days, 1u);
  EXPECT_EQ(r.plan.imported_amount, 2 * kHistoryStepEntries);
  const Json held = Json::parse(slurp(history_file()));
  EXPECT_EQ(held.size(), 3u);
  EXPECT_EQ(held["20240103"], incoming.at("20240103"));
  EXPECT_EQ(held["20240104"], Json(7));
  EXPECT_EQ(history()->snapshot(), held);
}

TEST_F(BackupCoreTest, AFailedWriteAfterAWaitingWriterKeepsTheWholeDaysItsSaveWrote) {
  const fs::path aside = root_ / "aside.json";
  int saves = 0;
  // The writer's save goes through; at the adding's own, a folder takes the file's place.
  stores_->set_write_hooks(AtomicWriteHooks{[&](const fs::path&) {
    // Saves are counted across both threads: the first is the writer's and passes, the second is
    // the adding's and fails. Another save in between would shift the failure to the wrong one.
    if (++saves != 2) return;
    fs::rename(history_file(), aside);
    fs::create_directories(history_file() / "in-the-way");
  }});
  auto r = add_with_waiting_writer(*history(), three_full_days(), history_file());
  stores_->set_write_hooks({});
  ASSERT_FALSE(r.done.has_value());
  EXPECT_TRUE(r.done.error().starts_with("Save failed, please retry: ")) << r.done.error();
  fs::remove_all(history_file());
  fs::rename(aside, history_file());
  // The history is what the file holds: the day the writer's save wrote stays, the later one went.
  EXPECT_EQ(slurp(history_file()), r.written);
  EXPECT_EQ(history()->snapshot(), Json::parse(r.written));
  EXPECT_EQ(history()->snapshot().size(), 2u);
}

TEST(SamePath, Components) {
  // Doubled slashes, single dots and a slash at the end do not count as differences.
  EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
  // Two dots are not resolved: if b were a symbolic link, its parent could be a different folder,
  // so the paths cannot be called equal from their text.
  EXPECT_FALSE(same_path("/a/b/../c", "/a/c"));
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
  EXPECT_FALSE(same_path("a/b", "/a/b"));
}

// --- plan_import_days ---

TEST_F(BackupCoreTest, PlanAddsMissingDaysWholeAndSkipsPresentOnes) {
  const DayMap local = days_of(R"({"20240101":100,"20240103":{"schemaVersion":1,"total":0,"goal":1,"entries":[]}})");
  // Two of these days exist locally. One has another value and the other is not even a valid day,
  // yet both are merely skipped, because a local day is neither overwritten nor compared.
  const DayMap incoming = days_of("{\"20240101\":999,\"20240102\":250,\"20240103\":\"anything\",\"20240104\":" +
                                  day_text(entry("\"n\"", 100), "", "120") + "}");
  auto plan = plan_import_days(local, incoming);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->imported_days, 2u);
  EXPECT_EQ(plan->skipped_days, 2u);
  // This is 250 from the plain number plus 120 from the other day's total. Its single entry of 100
  // is not what counts.
  EXPECT_EQ(plan->imported_amount, 370u);
  EXPECT_EQ(plan->added, (std::vector<std::string>{"20240102", "20240104"}));
}

TEST_F(BackupCoreTest, PlanAddsNewDaysWhileTheHistoryStaysInsideItsBound) {
  // `"20240102":250` takes 15 bytes of the compact text with its comma, `"20240103":1` 13.
  struct Case {
    std::uint64_t room;
    std::uint64_t imported;
    std::vector<std::string> refused;
  };
  // With 28 bytes both days fit exactly, so the bound itself is allowed. With 27, the first leaves
  // 12 and the second needs 13. With 14, the first is refused but the second still goes in, so a
  // refusal does not end the planning. With 12, neither fits.
  for (const Case& c : std::vector<Case>{
           {28, 2, {}}, {27, 1, {"20240103"}}, {14, 1, {"20240102"}}, {12, 0, {"20240102", "20240103"}}}) {
    // One local day padded until the history's compact text is `room` bytes under the bound.
    DayMap local = days_of(R"({"20240101":{"schemaVersion":1,"total":0,"goal":1,"entries":[],"pad":""}})");
    // The padding starts out empty and each x adds one byte to the compact text, so the missing
    // length can be computed directly. The assertion that follows confirms it before the case
    // relies on it.
    local.at("20240101")["pad"] = std::string(kMaxHistoryTextBytes - c.room - history_text_bytes(local), 'x');
    ASSERT_EQ(history_text_bytes(local), kMaxHistoryTextBytes - c.room);
    auto plan = plan_import_days(local, days_of(R"({"20240102":250,"20240103":1})"));
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->imported_days, c.imported) << c.room;
    std::vector<std::string> refused;
    for (const auto& day : plan->refused_days) {
      EXPECT_EQ(day.reason, "The drink history has reached its size limit, so this day was not added.");
      refused.push_back(day.key);
    }
    EXPECT_EQ(refused, c.refused) << c.room;
    // The merged history is built and measured anew, so the bound is checked against the real text
    // and not against the planner's own count.
    DayMap merged = local;
    for (const auto& key : plan->added) merged.emplace(key, days_of(R"({"20240102":250,"20240103":1})").at(key));
    EXPECT_LE(history_text_bytes(merged), kMaxHistoryTextBytes) << c.room;
    // The same plan from the text's size, as the file tells it.
    auto told = plan_import_days(local, days_of(R"({"20240102":250,"20240103":1})"), history_text_bytes(local));
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->added, plan->added) << c.room;
  }
}

TEST_F(BackupCoreTest, PlanErrors) {
  struct Case {
    std::string name, local, incoming, error;
  };
  // The first two rows sit on either side of the limit for the sum: 2^53 - 2 plus 1 is accepted,
  // 2^53 - 1 plus 1 is not. Exceeding it fails the whole plan, unlike the size limit above, which
  // only leaves out single days.
  const std::vector<Case> cases = {
      {"sum 2^53-1", "{}", R"({"20240101":9007199254740990,"20240102":1})", ""},
      {"sum 2^53", "{}", R"({"20240101":9007199254740991,"20240102":1})", "Imported total out of range"},
      {"new day without total", "{}", R"({"20240101":{"schemaVersion":1}})", "Backup contains an invalid daily total"},
      {"skipped day is not looked at", R"({"20240101":1})", R"({"20240101":{"schemaVersion":1}})", ""},
      {"a skipped day's id is not looked at", "{\"20240101\":" + day_text(entry("\"x\"")) + "}",
       "{\"20240101\":" + day_text(entry("\"x\"")) + "}", ""},
      // Only the added days are judged: a stored day the rules would refuse does not stop them.
      {"a broken stored day", R"({"2024":1})", R"({"20240101":1})", ""},
  };
  for (const auto& c : cases) {
    auto plan = plan_import_days(days_of(c.local), days_of(c.incoming));
    EXPECT_EQ(plan ? std::string() : plan.error(), c.error) << c.name;
  }
}

// A new day using an id a stored day uses (for a drink, or undone there) is left out and named;
// the file's other new days still come in.
TEST_F(BackupCoreTest, ANewDayUsingAStoredIdIsLeftOutAndNamed) {
  // The stored day uses y for a drink and lists u as undone, so the two clashing incoming days
  // cover both ways an id can be taken. The incoming days do not clash with each other.
  const std::string local = "{\"20240101\":" + day_text(entry("\"y\""), "\"revokedRequestIds\":[\"u\"]") + "}";
  const std::string incoming = "{\"20240102\":" + day_text(entry("\"y\"")) +
                               ",\"20240103\":" + day_text(entry("\"u\"")) +
                               ",\"20240104\":" + day_text(entry("\"z\"")) + "}";
  auto plan = plan_import_days(days_of(local), days_of(incoming));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->added, (std::vector<std::string>{"20240104"}));
  EXPECT_EQ(plan->imported_days, 1u);
  // The size is asserted because the lines below index into the list, which would be invalid if it
  // were shorter.
  ASSERT_EQ(plan->refused_days.size(), 2u);
  EXPECT_EQ(plan->refused_days[0].key, "20240102");
  EXPECT_EQ(plan->refused_days[1].key, "20240103");
  EXPECT_EQ(plan->refused_days[0].reason, "Backup contains duplicate or undone drink IDs");
}

}  // namespace
}  // namespace zavo
