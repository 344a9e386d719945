#pragma once
// Reads one regular file out of a gzip-compressed tar archive (ustar, with the GNU long-name
// and pax path records that common tar programs write).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zavo {

// Copies the first archive member whose path is `name` (a leading "./" ignored) into `fd`; fails
// when there is none, it is not a regular file, or it is larger than `max_bytes`. The archive is
// read from the start of the open file `archive_fd` with positioned reads.
std::expected<void, std::string> extract_tar_gz_member(int archive_fd, std::string_view name, int fd,
                                                       std::uint64_t max_bytes);

}  // namespace zavo
