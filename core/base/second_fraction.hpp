#pragma once
// The fraction of a second in the program's time texts.
#include <cstdint>
#include <cstdio>
#include <string>

namespace zavo {

// As written after the seconds: 500 ms is ".500", then ".000001" and ".123456700" (3, 6 or 9
// digits, the shortest that is exact); empty when `nanoseconds` is zero. `nanoseconds` is below
// one second.
inline std::string format_second_fraction(std::uint32_t nanoseconds) {
  if (nanoseconds == 0) return {};
  char buf[16];
  if (nanoseconds % 1'000'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03u", nanoseconds / 1'000'000);
  } else if (nanoseconds % 1'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06u", nanoseconds / 1'000);
  } else {
    std::snprintf(buf, sizeof buf, ".%09u", nanoseconds);
  }
  return buf;
}

}  // namespace zavo
