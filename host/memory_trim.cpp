#include "host/memory_trim.hpp"

#include <malloc.h>

#include <QCoreApplication>
#include <QTimer>

namespace zavo {
namespace {

constexpr int kTrimDelayMs = 5000;
// Every thread that allocates would otherwise get its own arena (up to 8 per core), each
// holding on to the memory it once used; the program's threads are rarely busy at once.
constexpr int kMallocArenas = 2;

}  // namespace

void limit_malloc_arenas() { ::mallopt(M_ARENA_MAX, kMallocArenas); }

void schedule_memory_trim() {
  static QTimer* timer = nullptr;
  if (timer == nullptr) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    timer = new QTimer(app);
    timer->setSingleShot(true);
    timer->setInterval(kTrimDelayMs);
    QObject::connect(timer, &QTimer::timeout, [] { ::malloc_trim(0); });
    QObject::connect(app, &QObject::destroyed, [] { timer = nullptr; });
  }
  timer->start();
}

}  // namespace zavo
