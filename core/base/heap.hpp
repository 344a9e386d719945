#pragma once
// Giving the memory a large piece of work freed back to the system at once, instead of leaving it
// in the allocator's heaps until the program next goes idle.

namespace zavo {

// Returns the free pages inside the allocator's heaps to the system (where the C library can).
void give_back_free_heap();

}  // namespace zavo
