#pragma once
// Returning memory to the system. A tray program spends most of its life idle after a burst of
// work (start-up, a page load, a reminder window): the allocator keeps what that burst freed
// unless it is told to give it back, and the pages of the libraries' code the burst ran stay
// resident (most of them the web engine's) although idle needs only a small part of them.
#include <cstddef>

namespace zavo {

// Limits the main process's malloc arenas and keeps large blocks out of its heaps; call first
// thing, before any thread exists.
void configure_malloc();

// Asks the kernel to reclaim this process's resident pages of read-only file mappings (library
// code and constant data) that no other process maps; what is used again is read back from the
// file on first touch. Answers the bytes of the mappings advised (0 where the kernel cannot).
std::size_t page_out_mapped_files();

// A few seconds after the last call (UI thread): gives freed heap memory back to the system and
// pages out the mapped files as above.
void schedule_memory_trim();

}  // namespace zavo
