#include "core/base/heap.hpp"

#include <cstdlib>  // the C library names itself

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zavo {

void give_back_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace zavo
