// The update package's reader: which member named "zavo" it gives, for archives made by the
// system's tar in the forms tar programs write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/update/tar_gz.hpp"
#include "temp_folder_test_support.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

using testing_support::slurp;

class ArchiveTest : public testing_support::TempFolderTest {
 protected:
  ArchiveTest() : TempFolderTest("zavo-archive") {}

  // Runs `script` in a fresh stage folder; it leaves the archive as ../a.tar.gz.
  fs::path archive(const std::string& name, const std::string& script) {
    const fs::path stage = root_ / name;
    fs::create_directories(stage);
    const std::string command = "cd '" + stage.string() + "' && { " + script + "; } >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
    return root_ / "a.tar.gz";
  }

  // What the reader gives for "zavo": the bytes, or the error.
  std::expected<std::string, std::string> read_zavo(const fs::path& archive, std::uint64_t limit = 1 << 20) {
    const int in = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    const fs::path out_path = root_ / "out";
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto result = extract_tar_gz_member(in, "zavo", out, limit);
    ::close(in);
    ::close(out);
    if (!result) return std::unexpected(result.error());
    return slurp(out_path);
  }
};

TEST_F(ArchiveTest, MemberTable) {
  const std::string long_dir(120, 'd');
  struct Case {
    const char* name;
    std::string script;
    const char* gives;  // the bytes of zavo, or (with ok false) a piece of the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain member", "echo -n right > zavo && tar -czf ../a.tar.gz zavo", "right", true},
      {"\"./zavo\"", "echo -n right > zavo && tar -czf ../a.tar.gz ./zavo", "right", true},
      {"among other members",
       "mkdir x && echo -n a > x/zavo && echo -n right > zavo && echo -n b > y && "
       "tar -czf ../a.tar.gz x y zavo",
       "right", true},
      // A long path that ends in "zavo" is not the member "zavo"; the record names only the next member.
      {"long name in a GNU record",
       "mkdir -p " + long_dir + " && echo -n wrong > " + long_dir +
           "/zavo && echo -n right > zavo && tar --format=gnu -czf ../a.tar.gz " + long_dir + "/zavo zavo",
       "right", true},
      {"long name in a pax record",
       "mkdir -p " + long_dir + " && echo -n wrong > " + long_dir +
           "/zavo && echo -n right > zavo && tar --format=pax -czf ../a.tar.gz " + long_dir + "/zavo zavo",
       "right", true},
      {"symbolic link named zavo", "echo -n x > real && ln -s real zavo && tar -czf ../a.tar.gz real zavo",
       "not a regular file", false},
      {"hard link named zavo", "echo -n x > real && ln real zavo && tar -czf ../a.tar.gz real zavo",
       "not a regular file", false},
      {"directory named zavo", "mkdir zavo && echo -n x > zavo/inner && tar -czf ../a.tar.gz zavo",
       "not a regular file", false},
      {"second member named zavo",
       "echo -n first > zavo && tar -cf ../a.tar zavo && echo -n second > zavo && "
       "tar -rf ../a.tar zavo && gzip -c ../a.tar > ../a.tar.gz",
       "more than one zavo", false},
      {"no zavo", "echo -n x > other && tar -czf ../a.tar.gz other", "holds no zavo", false},
      // The tar stream ends inside zavo's last block.
      {"short last block",
       "head -c 3000 /dev/zero | tr '\\0' z > zavo && tar -cf ../a.tar zavo && "
       "head -c 3300 ../a.tar | gzip -c > ../a.tar.gz",
       "truncated", false},
      {"larger than the limit", "head -c 5000 /dev/zero > zavo && tar -czf ../a.tar.gz zavo", "larger than the limit",
       false},
      {"not gzip", "echo -n plain > ../a.tar.gz", "not a valid archive", false},
  };
  for (const auto& c : cases) {
    const auto result = read_zavo(archive(c.name, c.script), 4096);
    if (c.ok) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(*result, c.gives) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name << " gave " << result->size() << " bytes";
      EXPECT_NE(result.error().find(c.gives), std::string::npos) << c.name << ": " << result.error();
    }
  }
}

}  // namespace
}  // namespace zavo
