/*
 * Draws bytes from the kernel with getrandom and shapes sixteen of them into a UUID text; the
 * vector overload and uuid_v4 both go through the one filling loop.
 */
#include "core/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zavo {

void os_random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may give fewer bytes than asked, so the loop moves on by what came; an interrupted
    // call is simply repeated.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> os_random_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  os_random_bytes(out.data(), size);
  return out;
}

std::string uuid_v4() {
  std::uint8_t b[16];
  os_random_bytes(b, sizeof b);
  // The high nibble of byte 6 becomes the version and the top two bits of byte 8 the variant: 0xff
  // turns into 0x4f and 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  char buf[37];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

}  // namespace zavo
