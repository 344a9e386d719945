#pragma once
// Crash-safe file replacement: a temporary file in the same folder is written in full, flushed
// to disk, renamed over the target, and the folder is flushed. A reader never sees a torn file.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/time.hpp"

namespace zavo {

struct AtomicWriteHooks {
  // Called after the temporary file is complete and flushed, before the rename (tests use it to
  // stop the write there, as a crash or a kill would).
  std::function<void(const std::filesystem::path& temp)> before_rename;
};

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const AtomicWriteHooks& hooks = {});

// Writes a file the user chose (an export), as the user's other programs would: a symlink is
// followed and the file it names is replaced; an existing file keeps its mode, a new one gets the
// process's umask; the folder must exist already (none is created). The replacement is atomic as
// above, so a failed write leaves the earlier file as it was. The error is the operating
// system's text for the cause ("No such file or directory").
std::expected<void, std::string> write_user_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                        const AtomicWriteHooks& hooks = {});

// Moves a file that cannot be used out of the way as "<name>.corrupt-<UTC timestamp>" beside it
// (a "-2", "-3"... suffix when that name is taken), never replacing another file, and flushes the
// folder. Answers the new path.
std::expected<std::filesystem::path, std::string> move_aside_corrupt(const std::filesystem::path& path,
                                                                     SystemTime now);

// Reads a whole file; the error names the cause.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace zavo
