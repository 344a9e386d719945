/*
 * Checks the export of drink statistics and history from the save dialog down to the bytes, mode
 * and links of the file on disk. A dialog double records what it was asked and returns a path, a
 * cancel or an error, and the save functions turn that into a JSON path, null or a message. The
 * language is process-wide state, so tests that change it set it back to English before they end.
 * One case runs in a child process because it lowers a resource limit.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "core/backup/backup_commands.hpp"
#include "core/drinks/statistics_export.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// Keeps whole requests rather than just titles, so tests can also check the default name and
// filters.
class FakeDialogs final : public Dialogs {
 public:
  std::expected<std::optional<fs::path>, std::string> save_file(const SaveDialogRequest& request) override {
    requests.push_back(request);
    return answer;
  }
  std::vector<SaveDialogRequest> requests;
  // Three outcomes fit in here: a path, an empty optional for cancel, and an error text. The
  // default is cancel, so a test that sets nothing writes no file.
  std::expected<std::optional<fs::path>, std::string> answer = std::optional<fs::path>();
};

class StatsExport : public DrinkFixture {
 protected:
  void SetUp() override {
    DrinkFixture::SetUp();
    out_ = root_ / "exports";
    fs::create_directories(out_);
  }
  fs::path out_;
  FakeDialogs dialogs_;
};

// Every file dialog speaks the user's language: in each language but English each title is its
// own text, never the English one.
TEST(FileDialogTitles, EveryDialogIsTitledInTheCurrentLanguage) {
  const LocalDateTime now{.year = 2025, .month = 3, .day = 15};
  // Builds the titles anew on each call, so the same list can be read once per language.
  auto titles = [&] {
    return std::vector<std::string>{stats_png_dialog(now).title, drink_history_csv_dialog(now).title,
                                    backup_export_dialog(now).title, backup_import_dialog().title};
  };
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
  const auto english = titles();
  for (Language language : kAllLanguages) {
    if (language == Language::EnUs) continue;
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(language));
    const auto translated = titles();
    for (std::size_t i = 0; i < english.size(); ++i) {
      EXPECT_FALSE(translated[i].empty());
      EXPECT_NE(translated[i], english[i]) << language_code(language) << ": dialog " << i;
    }
  }
  // The language outlives this test; left on the last one of the loop, it would change the texts
  // that later tests in the process compare.
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
}

TEST_F(StatsExport, DialogsCarryTheirTitleNameAndFilter) {
  // A tenth of a second before local midnight. Adding 200 ms below gives 00:00:00.1 on the 16th,
  // so the picture's name carries 20250315 and the history's 20250316.
  clock_.set_now(local_instant(2025, 3, 15, 23, 59, 59, 900'000'000));
  // The dialog double cancels by default, and a cancel counts as success, so these calls pass
  // while only the requests matter.
  ASSERT_TRUE(save_stats_png(dialogs_, clock_, std::vector<std::uint8_t>{1}).has_value());
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::DeDe));
  ASSERT_TRUE(save_stats_png(dialogs_, clock_, std::vector<std::uint8_t>{1}).has_value());
  clock_.advance(std::chrono::milliseconds(200));  // just past local midnight
  ASSERT_TRUE(save_drink_history_csv(dialogs_, clock_, "x").has_value());
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
  ASSERT_TRUE(save_drink_history_csv(dialogs_, clock_, "x").has_value());

  // In call order: English picture, German picture, German history, English history.
  ASSERT_EQ(dialogs_.requests.size(), 4u);
  const auto& png = dialogs_.requests[0];
  EXPECT_EQ(png.title, "Save picture");
  EXPECT_EQ(png.default_name, "zavo-statistics-20250315.png");
  ASSERT_EQ(png.filters.size(), 1u);
  EXPECT_EQ(png.filters[0].name, "PNG");
  EXPECT_EQ(png.filters[0].extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(dialogs_.requests[1].title, "Bild speichern");

  const auto& csv_de = dialogs_.requests[2];
  EXPECT_EQ(csv_de.title, "Trinkeinträge exportieren");
  EXPECT_NE(csv_de.title, "Export drink history");
  EXPECT_EQ(csv_de.default_name, "zavo-drink-history-20250316.csv");
  ASSERT_EQ(csv_de.filters.size(), 1u);
  EXPECT_EQ(csv_de.filters[0].name, "CSV");
  EXPECT_EQ(csv_de.filters[0].extensions, std::vector<std::string>{"csv"});
  EXPECT_EQ(dialogs_.requests[3].title, "Export drink history");
}

TEST_F(StatsExport, WritesExactlyWhatItIsGivenAndAnswersThePath) {
  struct Case {
    const char* name;
    std::string content;
    bool png;
  };
  // The byte order mark is a literal of its own because a hex escape takes in every hex digit
  // after it: joined up, "\xBFda" would swallow the "da" of "date".
  const std::string csv =
      "\xEF\xBB\xBF"
      "date,amount\r\n20250315,250\r\n";
  // The explicit length 10 keeps the zero byte and the 0xff after it; without it the string would
  // stop at the zero. The empty cases show that no content still gives a file, of length zero.
  const std::vector<Case> cases = {
      {"stats.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10), true},
      {"empty.png", "", true},
      {"history.csv", csv, false},
      {"empty.csv", "", false},
  };
  for (const auto& c : cases) {
    const fs::path target = out_ / c.name;
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the save starts. Being longer than the new content, it would show through if the file were
    // overwritten without being cut.
    std::ofstream(target) << "an older, longer file that must be replaced completely";
    dialogs_.answer = std::optional<fs::path>(target);
    std::expected<Json, std::string> answer;
    if (c.png) {
      const std::vector<std::uint8_t> bytes(c.content.begin(), c.content.end());
      answer = save_stats_png(dialogs_, clock_, bytes);
    } else {
      answer = save_drink_history_csv(dialogs_, clock_, c.content);
    }
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, Json(target.string()));
    EXPECT_EQ(slurp(target), c.content) << c.name;
  }
  // No temporary file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 4);
}

TEST_F(StatsExport, CancelWritesNothingAndDialogErrorsAreAnswered) {
  dialogs_.answer = std::optional<fs::path>();
  auto cancelled = save_drink_history_csv(dialogs_, clock_, "data");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->is_null());
  auto cancelled_png = save_stats_png(dialogs_, clock_, std::vector<std::uint8_t>{1, 2});
  ASSERT_TRUE(cancelled_png.has_value());
  EXPECT_TRUE(cancelled_png->is_null());
  EXPECT_TRUE(fs::is_empty(out_));

  // An error from the dialog is passed on word for word, without the write-failure prefix.
  dialogs_.answer = std::unexpected(std::string("the chosen location is not a file path"));
  auto failed = save_stats_png(dialogs_, clock_, std::vector<std::uint8_t>{1});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "the chosen location is not a file path");
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(StatsExport, AWriteFailureIsTranslatedWithItsCause) {
  // A regular file stands where the path needs a folder, so the write fails whatever rights the
  // test runs with.
  std::ofstream(out_ / "file") << "x";
  dialogs_.answer = std::optional<fs::path>(out_ / "file" / "stats.csv");
  auto failed = save_drink_history_csv(dialogs_, clock_, "data");
  ASSERT_FALSE(failed.has_value());
  const std::string prefix = "Failed to write the export file: ";
  // rfind with position 0 matches only at the start, so this is a "starts with" test. The next two
  // checks make sure a cause follows the prefix and that the placeholder was filled in.
  EXPECT_EQ(failed.error().rfind(prefix, 0), 0u) << failed.error();
  EXPECT_GT(failed.error().size(), prefix.size());
  EXPECT_EQ(failed.error().find("{error}"), std::string::npos);
}

TEST_F(StatsExport, AFailedWriteKeepsTheFileTheUserHad) {
  // This style starts the test binary afresh for the child instead of continuing from a bare fork,
  // so the lowered limit and ignored signal stay out of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path target = out_ / "history.csv";
  std::ofstream(target) << "the user's earlier export";
  dialogs_.answer = std::optional<fs::path>(target);
  auto child = [&] {
    // The disk "fills up" after 4 KiB: the write fails half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 4096 bytes, while the export is 65536, so some of it fits
    // before the failure.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto failed = save_drink_history_csv(dialogs_, clock_, std::string(64 * 1024, 'x'));
    // Each exit code names the broken promise: 2 for a missing or wrong error, 3 for a damaged old
    // file, 4 for a file left beside it. _Exit skips destructors and exit handlers.
    if (failed.has_value() || failed.error().rfind("Failed to write the export file: ", 0) != 0) std::_Exit(2);
    if (slurp(target) != "the user's earlier export") std::_Exit(3);
    if (std::distance(fs::directory_iterator(out_), fs::directory_iterator()) != 1) std::_Exit(4);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Exports land like any file the user's own programs write.
TEST_F(StatsExport, ExportsAreOrdinaryFilesOfTheUser) {
  // Fixes the umask so the result does not depend on the caller's: 0666 without 022 is 0644. It
  // applies to the whole process and is put back at the end.
  const mode_t old_umask = ::umask(022);
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  auto save = [&](const fs::path& chosen, std::string_view content) {
    dialogs_.answer = std::optional<fs::path>(chosen);
    return save_drink_history_csv(dialogs_, clock_, content);
  };

  // A new file follows the umask: 0644, not private.
  ASSERT_TRUE(save(out_ / "new.csv", "a").has_value());
  EXPECT_EQ(mode_of(out_ / "new.csv"), 0644u);

  // A replaced file keeps its own mode.
  std::ofstream(out_ / "shared.csv") << "old";
  // 0664 cannot come from a new file under umask 022, so finding it afterwards shows the mode was
  // carried over.
  fs::permissions(out_ / "shared.csv", static_cast<fs::perms>(0664));
  ASSERT_TRUE(save(out_ / "shared.csv", "new").has_value());
  EXPECT_EQ(mode_of(out_ / "shared.csv"), 0664u);
  EXPECT_EQ(slurp(out_ / "shared.csv"), "new");

  // A symlink (also to a link, in another folder) is written through; the links stay links.
  fs::create_directories(out_ / "real");
  std::ofstream(out_ / "real" / "target.csv") << "old";
  fs::permissions(out_ / "real" / "target.csv", static_cast<fs::perms>(0640));
  // Relative link targets resolve from the link's own folder: link.csv leads to hop.csv, which
  // leads to real/target.csv.
  fs::create_symlink("real/target.csv", out_ / "hop.csv");
  fs::create_symlink("hop.csv", out_ / "link.csv");
  auto through = save(out_ / "link.csv", "through the link");
  ASSERT_TRUE(through.has_value()) << through.error();
  // The answer is the path the user chose, not the file the links lead to.
  EXPECT_EQ(*through, Json((out_ / "link.csv").string()));
  EXPECT_TRUE(fs::is_symlink(out_ / "link.csv"));
  EXPECT_TRUE(fs::is_symlink(out_ / "hop.csv"));
  EXPECT_EQ(slurp(out_ / "real" / "target.csv"), "through the link");
  EXPECT_EQ(mode_of(out_ / "real" / "target.csv"), 0640u);

  // A missing folder is not created; the user hears why.
  auto missing = save(out_ / "no" / "such" / "folder.csv", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to write the export file: No such file or directory");
  EXPECT_FALSE(fs::exists(out_ / "no"));

  // A folder of that name is not replaced.
  fs::create_directories(out_ / "taken.csv");
  auto folder = save(out_ / "taken.csv", "x");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Failed to write the export file: Is a directory");
  EXPECT_TRUE(fs::is_directory(out_ / "taken.csv"));

  ::umask(old_umask);
}

TEST_F(StatsExport, APathThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
  // The byte 0xff never occurs in UTF-8. The file keeps it in its name, while the JSON answer
  // carries U+FFFD, the bytes EF BF BD, in its place.
  const fs::path target = out_ / std::string("stats-\xff.png");
  dialogs_.answer = std::optional<fs::path>(target);
  auto answer = save_stats_png(dialogs_, clock_, std::vector<std::uint8_t>{7});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json((out_ / "stats-\xEF\xBF\xBD.png").string()));
  EXPECT_EQ(slurp(target), "\x07");
}

}  // namespace
}  // namespace zavo
