// Paging out the process's read-only file mappings: the pages of a file only this process maps
// leave its resident set, written pages of a private mapping stay, and the data reads back whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/memory_trim.hpp"

namespace zavo {
namespace {

constexpr std::size_t kSize = 8u << 20;

// The resident kilobytes of the mapping that starts at `at`, from /proc/self/smaps.
long resident_kib(const void* at) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_mapping = false;
  const auto begin = reinterpret_cast<std::uintptr_t>(at);
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      in_mapping = from == begin;
      continue;
    }
    if (in_mapping && line.rfind("Rss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return -1;
}

// An unlinked scratch file on a file system with a disk behind it (a file in memory, on tmpfs,
// has nowhere to be read back from): beside the test (the build tree), else in /var/tmp, the home
// folder or the test's own folder; -1 when every one of them is in memory.
int scratch_file_on_disk(std::string& tried) {
  std::vector<std::string> folders{".", "/var/tmp"};
  if (const char* home = std::getenv("HOME")) folders.emplace_back(home);
  char exe[4096];
  if (const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1); n > 0) {
    const std::string path(exe, static_cast<std::size_t>(n));
    folders.push_back(path.substr(0, path.rfind('/')));
  }
  for (const auto& folder : folders) {
    tried += " " + folder;
    std::string name = folder + "/zavo-trim-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) continue;
    ::unlink(name.c_str());
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0 && fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC) return fd;
    ::close(fd);
  }
  return -1;
}

TEST(MemoryTrim, PagesOutReadOnlyFileMappingsAndKeepsWrittenPages) {
  std::string tried;
  const int fd = scratch_file_on_disk(tried);
  ASSERT_GE(fd, 0) << "no writable folder on a disk among" << tried;
  std::vector<unsigned char> bytes(kSize);
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + i / 4096);
  ASSERT_EQ(::write(fd, bytes.data(), kSize), static_cast<ssize_t>(kSize));
  ASSERT_EQ(::fsync(fd), 0);  // clean pages: reclaiming them needs no write-back

  auto* read_only = static_cast<const unsigned char*>(::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0));
  auto* written = static_cast<unsigned char*>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  ::close(fd);
  ASSERT_NE(read_only, MAP_FAILED);
  ASSERT_NE(written, MAP_FAILED);
  unsigned sum = 0;
  for (std::size_t i = 0; i < kSize; i += 4096) sum += read_only[i];
  for (std::size_t i = 0; i < kSize; i += 4096) written[i] = static_cast<unsigned char>(written[i] + 1);
  ASSERT_GE(resident_kib(read_only), 7 * 1024) << sum;
  ASSERT_GE(resident_kib(written), 7 * 1024);

  // Whether the kernel knows the advice is asked of a page of its own: the program runs on kernels
  // that do (Linux 5.4 and later), and this must see the mappings above advised.
  void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool kernel_pages_out = ::madvise(probe, 4096, MADV_PAGEOUT) == 0 || errno != EINVAL;
  ::munmap(probe, 4096);
  ASSERT_TRUE(kernel_pages_out) << "this kernel cannot page out on advice (MADV_PAGEOUT, Linux 5.4)";
  ASSERT_GE(page_out_mapped_files(), kSize) << "the read-only mapping was not advised";
  EXPECT_LT(resident_kib(read_only), 1024);
  EXPECT_GE(resident_kib(written), 7 * 1024);  // anonymous copies: nowhere to go
  // Every byte comes back from the file, and the written copy keeps its change.
  for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(read_only[i], bytes[i]) << "at " << i;
  for (std::size_t i = 0; i < kSize; i += 4096) ASSERT_EQ(written[i], static_cast<unsigned char>(bytes[i] + 1));
  ::munmap(const_cast<unsigned char*>(read_only), kSize);
  ::munmap(written, kSize);
}

}  // namespace
}  // namespace zavo
