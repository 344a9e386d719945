#pragma once
// Replacing the program's executable by the one of a verified update package. The new file is
// unpacked beside the running one and renamed over it in one step; the old one stays reachable
// as "<name>.old" until the new program has started and removes it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zavo {

// "zavo" -> "zavo.old", in the same folder.
std::filesystem::path previous_executable_path(const std::filesystem::path& executable);

// Fails with a clear text when the executable may not or cannot be replaced by this user: it
// belongs to another user (`euid` is the user running the program), or, for root, to the system
// (an executable outside the home folder `home`, where permission bits stop no one), or its
// folder does not take new files. Changes nothing either way.
std::expected<void, std::string> check_install_folder(const std::filesystem::path& executable, unsigned euid,
                                                      const std::filesystem::path& home);

// The archive member that holds the new program.
inline constexpr std::string_view kPackageExecutable = "zavo";

// Unpacks the "zavo" of the archive open as `archive_fd` and puts it in place of `executable`. On
// failure the executable and its folder are as before.
std::expected<void, std::string> install_executable(int archive_fd, const std::filesystem::path& executable,
                                                    std::uint64_t max_bytes);

// Called by the new program once it runs; a missing file is no error.
void remove_previous_executable(const std::filesystem::path& executable);

}  // namespace zavo
