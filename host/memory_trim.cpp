#include "host/memory_trim.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/base/heap.hpp"
#include "host/build_settings.hpp"

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21  // Linux 5.4; older kernels answer EINVAL
#endif

namespace zavo {
namespace {

constexpr int kTrimDelayMs = 5000;
// Every thread that allocates would otherwise get its own arena (up to 8 per core), each
// holding on to the memory it once used; the program's threads are rarely busy at once.
constexpr int kMallocArenas = 2;
// Blocks this large get a mapping of their own, which goes back to the system when freed. The C
// library would otherwise raise this bound to the size of every such block freed (up to 32 MiB),
// and the multi-megabyte texts of a sync batch or a bridge call, once freed, would stay in a
// heap that only a trim gives back.
constexpr int kOwnMappingBytes = 128 * 1024;

bool g_page_out_supported = true;

}  // namespace

void configure_malloc() {
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

std::size_t page_out_mapped_files() {
  if (!g_page_out_supported) return 0;
  std::ifstream maps("/proc/self/maps");
  std::size_t bytes = 0;
  std::string line;
  while (std::getline(maps, line)) {
    // "begin-end perms offset dev inode path": only read-only mappings of a file (code, constant
    // data, fonts). Written pages of a private mapping are anonymous memory and cannot go.
    unsigned long long begin = 0, end = 0;
    char perms[5] = {};
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %4s %*s %*s %*s %n", &begin, &end, perms, &path_at) < 3) continue;
    if (path_at <= 0 || static_cast<std::size_t>(path_at) >= line.size() || line[path_at] != '/') continue;
    if (perms[0] != 'r' || perms[1] == 'w' || end <= begin) continue;
    if (::madvise(reinterpret_cast<void*>(static_cast<std::uintptr_t>(begin)), end - begin, MADV_PAGEOUT) != 0) {
      if (errno == EINVAL && bytes == 0) {
        // The kernel does not know the advice: nothing to gain from asking again.
        g_page_out_supported = false;
        return 0;
      }
      continue;
    }
    bytes += end - begin;
  }
  return bytes;
}

void schedule_memory_trim() {
  static QTimer* timer = nullptr;
  if (timer == nullptr) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    timer = new QTimer(app);
    timer->setSingleShot(true);
    timer->setInterval(kTrimDelayMs);
    QObject::connect(timer, &QTimer::timeout, [] {
      give_back_free_heap();
      if (build_settings().page_out_mapped_files) (void)page_out_mapped_files();
    });
    QObject::connect(app, &QObject::destroyed, [] { timer = nullptr; });
  }
  timer->start();
}

}  // namespace zavo
