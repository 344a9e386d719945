/*
 * Checks, in a real scratch folder, how files are replaced whole through a temporary neighbour and
 * a rename, and how they are read back under limits. The write tests look at the content, the mode
 * and the folder listing, so a leftover temporary shows up as an extra name. A hook that runs
 * between the finished temporary and the rename lets tests inspect that moment or break off there.
 * The last test covers the clean-up after interrupted writes, which decides by the name, the
 * writer's process id, the age and the kind of entry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/atomic_file.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zavo-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes symbolic links themselves and does not follow them, so links to /dev/zero
  // or out of the data folder do no harm here.
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened reads as an empty string.
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next step reads it.
  static void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // Sorted because directory order is unspecified. Names with a leading dot are included, which is
  // what exposes leftover temporaries.
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

// A file compared with a text given in parts, read a buffer at a time: parts that straddle the
// buffer's end, a byte off at either end, a shorter or longer file, no file.
TEST_F(AtomicFileTest, FileMatcherComparesPartsAcrossReadsAndFindsEveryDifference) {
  // 204800 bytes, a little more than three times the 65536 around which the cuts below are placed.
  std::string text(200 * 1024, 'a');
  // Every seventh byte differs with its position (b at 0, i at 7, p at 14, c at 21), so comparing
  // at a wrong offset finds a difference.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('b' + i % 20);
  const fs::path file = dir_ / "f";
  put(file, text);
  // Feeds the expected text to a FileMatcher in parts. The cuts are ascending offsets into the
  // text, not lengths, and whatever follows the last cut is taken as the final part; with no cuts
  // the whole text is one part.
  auto matches = [&](const fs::path& path, const std::vector<std::size_t>& cuts, const std::string& expected) {
    FileMatcher matcher(path);
    if (matcher.size() != std::optional<std::uint64_t>(expected.size())) return false;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      if (!matcher.take(std::string_view(expected).substr(from, cut - from))) return false;
      from = cut;
    }
    return matcher.take(std::string_view(expected).substr(from)) && matcher.at_end();
  };
  EXPECT_TRUE(matches(file, {}, text));
  // These cuts give parts of 1, 65534, 2, 65535, 1 and 73727 bytes: the third straddles offset
  // 65536 and the fourth ends exactly at 131072.
  EXPECT_TRUE(matches(file, {1, 65535, 65537, 131072, 131073}, text)) << "parts across the buffer's end";
  std::string changed = text;
  for (const std::size_t at : {std::size_t{0}, std::size_t{65536}, text.size() - 1}) {
    // Flipping the lowest bit changes one byte; the same operation after the check restores it for
    // the next round.
    changed[at] ^= 1;
    EXPECT_FALSE(matches(file, {65535}, changed)) << "byte " << at;
    changed[at] ^= 1;
  }
  // Taking fewer bytes than the file holds is no match at the end; more is no match at all.
  FileMatcher shorter(file);
  EXPECT_TRUE(shorter.take(std::string_view(text).substr(0, text.size() - 1)));
  EXPECT_FALSE(shorter.at_end());
  FileMatcher longer(file);
  EXPECT_FALSE(longer.take(text + "x"));
  FileMatcher missing(dir_ / "none");
  EXPECT_FALSE(missing.size().has_value());
  EXPECT_FALSE(missing.take("a"));
  // A missing file is not at its end either, so it cannot be taken for an empty one.
  EXPECT_FALSE(missing.at_end());
}

TEST_F(AtomicFileTest, CreatesMissingFoldersPrivateFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "a" / "b" / "store.json";
  const std::string big(3 * 1024 * 1024 + 17, 'x');  // several write calls
  ASSERT_TRUE(write_file_atomic(target, big).has_value());
  EXPECT_EQ(slurp(target), big);
  // A newly created file is open to its owner only; a file that replaces another takes over the
  // old mode instead, as a later test shows.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"store.json"});

  auto read = read_file(target);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, big);
}

// A file written from parts holds them joined, in order: empty parts, more parts than one write
// call takes, and a part larger than the rest together.
TEST_F(AtomicFileTest, PartsAreWrittenJoinedInOrder) {
  std::vector<std::string> texts;
  // Every seventh part is empty, starting with the first. Linux accepts at most 1024 buffers in
  // one vectored write, so 2500 parts cannot go out in a single call.
  for (int i = 0; i < 2500; ++i) texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
  texts.push_back(std::string(3 * 1024 * 1024, 'x'));
  texts.push_back("end");
  // The views point into texts, which must not grow from here on.
  std::vector<std::string_view> parts(texts.begin(), texts.end());
  const fs::path target = dir_ / "parts.json";
  // All 2502 parts, then one, then none. The first part is empty, so both later rounds must leave
  // an empty file where the large one was.
  for (const auto& cut : {parts.size(), std::size_t{1}, std::size_t{0}}) {
    const std::vector<std::string_view> some(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_TRUE(write_file_atomic_parts(target, some).has_value());
    std::string expected;
    for (const auto part : some) expected += part;
    EXPECT_EQ(slurp(target), expected) << cut << " parts";
  }
}

TEST_F(AtomicFileTest, ReplacesContentAndKeepsTheOldFilesMode) {
  const fs::path target = dir_ / "store.json";
  put(target, "old");
  // Set explicitly because the mode at creation depends on the umask. 0644 differs from the 0600
  // of a new file, so the check below proves that the old mode was carried over.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(write_file_atomic(target, "new").has_value());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"store.json"});
}

TEST_F(AtomicFileTest, FailedRenameNamesTheStepRemovesTheTemporaryAndKeepsTheTarget) {
  // A non-empty folder cannot be replaced by a file.
  const fs::path target = dir_ / "store.json";
  // This makes the target itself a folder with something in it.
  fs::create_directories(target / "inside");
  auto result = write_file_atomic(target, "new");
  ASSERT_FALSE(result.has_value());
  // The message has to name both the step that failed and the system's reason.
  EXPECT_NE(result.error().find("cannot rename"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("Is a directory"), std::string::npos) << result.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"store.json"});
}

TEST_F(AtomicFileTest, HookSeesTheCompleteTemporaryAndAThrowLeavesTheTargetAlone) {
  const fs::path target = dir_ / "store.json";
  put(target, "old");
  fs::path seen;
  AtomicWriteHooks hooks;
  hooks.before_rename = [&](const fs::path& temp) {
    seen = temp;
    // The temporary sits beside the target because a rename replaces a file atomically only within
    // one file system.
    EXPECT_EQ(temp.parent_path(), dir_);
    EXPECT_EQ(slurp(temp), "new content");
    throw std::runtime_error("stop");
  };
  // The hook's exception reaches the caller, and the temporary is removed on the way out.
  EXPECT_THROW((void)write_file_atomic(target, "new content", hooks), std::runtime_error);
  // Shows that the hook ran; without it the next check would look for an empty path and prove
  // nothing.
  EXPECT_FALSE(seen.empty());
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"store.json"});
}

TEST_F(AtomicFileTest, ErrorsNameTheCause) {
  auto missing = read_file(dir_ / "nope.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  // The folder to create is a file.
  put(dir_ / "plain", "x");
  // The parent path exists but is a regular file, so the write fails before there is any
  // temporary.
  auto blocked = write_file_atomic(dir_ / "plain" / "store.json", "data");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().find("cannot create folder"), std::string::npos) << blocked.error();
  EXPECT_EQ(slurp(dir_ / "plain"), "x");
}

TEST_F(AtomicFileTest, DataFilesAreReadOnlyWhenPlainAndInsideTheirFolder) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data / "inner");
  put(data / "plain.json", "{}");
  put(data / "inner" / "real.json", "[1]");
  put(dir_ / "outside.json", "{\"secret\": 1}");
  ASSERT_EQ(::mkfifo((data / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink(data / "inner" / "real.json", data / "link-inside.json");
  // A relative link counts from the folder that holds the link, not from the process's working
  // directory.
  fs::create_symlink("inner/real.json", data / "relative-link.json");
  fs::create_symlink(dir_ / "outside.json", data / "link-outside.json");
  fs::create_symlink("../outside.json", data / "dotdot-link.json");
  // Reading this would not end. The expected cause is "outside", so the location is what gets it
  // refused, not the size or the kind of file.
  fs::create_symlink("/dev/zero", data / "zero.json");
  fs::create_symlink(data / "gone.json", data / "dangling.json");
  fs::create_directories(data / "folder.json");
  // 1 + 4095 + 1 = 4097 bytes, one more than the limit of 4096 used below.
  put(data / "big.json", "{" + std::string(4095, ' ') + "}");

  struct Case {
    const char* name;
    const char* content;  // nullptr: refused
    const char* cause;
  };
  // The cause is compared for refused files only; for the others it stays empty.
  const Case cases[] = {
      {"plain.json", "{}", ""},
      {"link-inside.json", "[1]", ""},
      {"relative-link.json", "[1]", ""},
      {"fifo.json", nullptr, "is not a regular file"},
      {"folder.json", nullptr, "is not a regular file"},
      {"link-outside.json", nullptr, "outside"},
      {"dotdot-link.json", nullptr, "outside"},
      {"zero.json", nullptr, "outside"},
      {"dangling.json", nullptr, "cannot follow the link"},
      {"big.json", nullptr, "is larger than 4096 bytes"},
      {"missing.json", nullptr, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A FIFO without a writer would block a plain open for good; this one must answer at once.
    auto read = read_data_file(data / c.name, data, 4096);
    if (c.content != nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, c.content);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_NE(read.error().find(c.cause), std::string::npos) << read.error();
    }
  }
  EXPECT_EQ(slurp(dir_ / "outside.json"), "{\"secret\": 1}");
}

TEST_F(AtomicFileTest, OnlyStaleTemporariesOfInterruptedWritesAreRemoved) {
  // The names the writer itself uses match.
  fs::path temp;
  AtomicWriteHooks hooks;
  // Catches the name the writer picks and lets the write go on.
  hooks.before_rename = [&](const fs::path& path) { temp = path; };
  ASSERT_TRUE(write_file_atomic(dir_ / "config_store.json", "{}", hooks).has_value());
  EXPECT_TRUE(is_atomic_temp_name(temp.filename().string())) << temp;

  // So do the backup paths' names, and the names earlier versions gave them.
  EXPECT_TRUE(is_atomic_temp_name(atomic_temp_name(dir_ / "drink_history_store.json", 7)));
  // Two shapes count: a dot, a name, .tmp- and two numbers joined by a dash, or .zavo-backup- with
  // two numbers and .tmp at the end.
  for (const char* name :
       {".config_store.json.tmp-123-0", ".a.tmp-1-22", ".desktop-analytics.json.tmp-9-9", ".zavo-backup-123-4.tmp"}) {
    EXPECT_TRUE(is_atomic_temp_name(name)) << name;
  }
  // Near misses, such as no leading dot, either number missing, a character too many, an empty
  // name before .tmp, or a different suffix.
  for (const char* name : {"config_store.json.tmp-1-2", ".config_store.json.tmp-1-", ".config_store.json.tmp--2",
                           ".config_store.json.tmp-1-2x", ".config_store.json.tmp-12", "..tmp-1-2",
                           ".config_store.json.corrupt-20261214T081558Z", ".zavo-backup-1", ".zavo-backup-1-.tmp",
                           ".zavo-backup-1-2.tmpx", "zavo-backup-1-2.tmp", "config_store.json"}) {
    EXPECT_FALSE(is_atomic_temp_name(name)) << name;
  }

  const auto now = std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now());
  // Sets the time of the entry itself (a link is not followed).
  const auto age = [&](const fs::path& path, std::chrono::seconds seconds) {
    const auto when = std::chrono::duration_cast<std::chrono::seconds>((now - seconds).time_since_epoch()).count();
    // Access and modification time are both set, in whole seconds.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // Writers: one that has ended (a child of this test, reaped) and one that runs (this test).
  const pid_t ended = ::fork();
  // _exit skips the exit handlers and the flushing of buffers that the child inherited from the
  // test process.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  // Until it is reaped, an ended child still occupies its process id and would look like a running
  // writer.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string gone = std::to_string(ended);
  const std::string runs = std::to_string(::getpid());
  struct Case {
    std::string name;
    int age_seconds;
    bool removed;
  };
  // A file of a finished writer goes at any age. One of a running writer stays at 1 and 30 seconds
  // and goes at 120, past the limit of 60 passed below.
  const Case temps[] = {
      // A writer that is gone: whatever the age, also a second after the crash.
      {".drink_history_store.json.tmp-" + gone + "-7", 1, true},
      {".zavo-backup-" + gone + "-3.tmp", 1, true},
      {".config_store.json.tmp-" + gone + "-2", 120, true},
      // A writer that runs may still be saving through it; past the minute it goes.
      {".drink_history_store.json.tmp-" + runs + "-8", 30, false},
      {".zavo-backup-" + runs + "-4.tmp", 1, false},
      {".streak_store.json.tmp-" + runs + "-9", 120, true},
      // Ids beyond any process's.
      {".a.tmp-99999999999-1", 1, true},
  };
  for (const auto& c : temps) {
    put(dir_ / c.name, "{\"partial\": ");
    // Done after the write, which would otherwise set the time back to the present.
    age(dir_ / c.name, std::chrono::seconds(c.age_seconds));
  }
  // Three entries that must stay although they are 120 seconds old: a name that does not fit the
  // pattern, and a folder and a link whose names fit but which are not regular files.
  const fs::path foreign = dir_ / ".notes.tmp-old";
  const fs::path old_folder = dir_ / (".x.tmp-" + gone + "-1");
  const fs::path old_link = dir_ / (".y.tmp-" + gone + "-1");
  put(foreign, "keep");
  fs::create_directories(old_folder);
  fs::create_symlink(dir_ / "config_store.json", old_link);
  for (const auto& path : {foreign, old_folder, old_link}) age(path, std::chrono::seconds(120));

  ::testing::internal::CaptureStderr();
  // Takes the present time as an argument, the same value the ages were counted from, so the run
  // time of the test does not shift them.
  const std::size_t removed = remove_stale_temp_files(dir_, now, std::chrono::seconds(60));
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> kept{".notes.tmp-old", old_folder.filename().string(), old_link.filename().string(),
                                "config_store.json"};
  std::size_t expected_removed = 0;
  // Of the seven files five are expected to go, each named in the log by its full path; the other
  // two join the four names already listed as kept.
  for (const auto& c : temps) {
    if (c.removed) {
      ++expected_removed;
      EXPECT_NE(log.find((dir_ / c.name).string()), std::string::npos) << c.name << "\n" << log;
    } else {
      kept.push_back(c.name);
    }
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(removed, expected_removed);
  EXPECT_EQ(names_in(dir_), kept);
  // A folder that does not exist counts as nothing to remove.
  EXPECT_EQ(remove_stale_temp_files(dir_ / "absent", now, std::chrono::seconds(60)), 0u);
}

}  // namespace
}  // namespace zavo
