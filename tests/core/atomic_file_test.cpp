#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, CreatesMissingFoldersPrivateFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "a" / "b" / "store.json";
  const std::string big(3 * 1024 * 1024 + 17, 'x');  // several write calls
  ASSERT_TRUE(write_file_atomic(target, big).has_value());
  EXPECT_EQ(slurp(target), big);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"store.json"});

  auto read = read_file(target);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, big);
}

TEST_F(AtomicFileTest, ReplacesContentAndKeepsTheOldFilesMode) {
  const fs::path target = dir_ / "store.json";
  put(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(write_file_atomic(target, "new").has_value());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"store.json"});
}

TEST_F(AtomicFileTest, FailedRenameNamesTheStepRemovesTheTemporaryAndKeepsTheTarget) {
  // A non-empty folder cannot be replaced by a file.
  const fs::path target = dir_ / "store.json";
  fs::create_directories(target / "inside");
  auto result = write_file_atomic(target, "new");
  ASSERT_FALSE(result.has_value());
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
    EXPECT_EQ(temp.parent_path(), dir_);
    EXPECT_EQ(slurp(temp), "new content");
    throw std::runtime_error("stop");
  };
  EXPECT_THROW((void)write_file_atomic(target, "new content", hooks), std::runtime_error);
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
  auto blocked = write_file_atomic(dir_ / "plain" / "store.json", "data");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().find("cannot create folder"), std::string::npos) << blocked.error();
  EXPECT_EQ(slurp(dir_ / "plain"), "x");
}

}  // namespace
}  // namespace zavo
