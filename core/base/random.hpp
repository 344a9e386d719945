#pragma once
// Identifiers and bytes from the operating system's random source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zavo {

// Fills `out` from getrandom(2); throws std::runtime_error when the source fails.
void os_random_bytes(void* out, std::size_t size);
std::vector<std::uint8_t> os_random_bytes(std::size_t size);

// A random (version 4) UUID in lower-case hyphenated form.
std::string uuid_v4();

}  // namespace zavo
