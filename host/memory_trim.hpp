#pragma once
// Returning freed heap memory to the system. A tray program spends most of its life idle after a
// burst of work (start-up, a page load, a reminder window): the allocator keeps what that burst
// freed unless it is told to give it back.

namespace zavo {

// Limits the main process's malloc arenas; call first thing, before any thread exists.
void limit_malloc_arenas();

// Gives freed heap memory back to the system a few seconds after the last call (UI thread).
void schedule_memory_trim();

}  // namespace zavo
