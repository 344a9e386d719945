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

// Fails with a clear text when the executable's folder does not take new files (a program
// installed by the system's package manager); changes nothing either way.
std::expected<void, std::string> check_install_folder(const std::filesystem::path& executable);

// The archive member that holds the new program.
inline constexpr std::string_view kPackageExecutable = "zavo";

// Unpacks the archive's "zavo" and puts it in place of `executable`. On failure the executable
// and its folder are as before.
std::expected<void, std::string> install_executable(const std::filesystem::path& archive,
                                                    const std::filesystem::path& executable, std::uint64_t max_bytes);

// Called by the new program once it runs; a missing file is no error.
void remove_previous_executable(const std::filesystem::path& executable);

}  // namespace zavo
