#pragma once
// Reads one regular file out of a gzip-compressed tar archive (ustar, with the GNU long-name
// and pax path records that common tar programs write).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zavo {

// Copies the archive member whose path is `name` (a leading "./" ignored) into `fd`; fails when
// there is none, it is not a regular file, or it is larger than `max_bytes`.
std::expected<void, std::string> extract_tar_gz_member(const std::filesystem::path& archive, std::string_view name,
                                                       int fd, std::uint64_t max_bytes);

}  // namespace zavo
