#pragma once
// Crash-safe file replacement: a temporary file in the same folder is written in full, flushed
// to disk, renamed over the target, and the folder is flushed. A reader never sees a torn file.
#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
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

// The step at which an atomic write failed, for callers that answer their own message per step.
enum class AtomicWriteStage : std::uint8_t {
  Location,    // the target names no file
  Folder,      // creating the parent folder
  TempCreate,  // creating the temporary file (other than a taken name)
  TempUnique,  // every attempt found its temporary name taken
  Write,       // writing, flushing or closing the temporary file
  Rename,      // moving the temporary file over the target
};

struct AtomicWriteError {
  AtomicWriteStage stage;
  std::string message;  // the whole readable text, as write_file_atomic answers it
  std::string cause;    // the operating system's description alone (empty when there is none)
};

struct AtomicWriteOptions {
  // The temporary file's path for one attempt in `folder`, or nothing to skip the attempt
  // without touching the disk. Unset: ".<name>.tmp-<pid>-<n>" beside the target.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& folder)> temp_path;
  int max_attempts = 100;
};

// write_file_atomic with the failing step named. The folder is flushed after the rename; a
// folder that cannot be flushed is not an error here, since the new content is in place.
std::expected<void, AtomicWriteError> write_file_atomic_detailed(const std::filesystem::path& target,
                                                                 std::string_view bytes,
                                                                 const AtomicWriteOptions& options = {},
                                                                 const AtomicWriteHooks& hooks = {});

// Moves a file that cannot be used out of the way as "<name>.corrupt-<UTC timestamp>" beside it
// (a "-2", "-3"... suffix when that name is taken), never replacing another file, and flushes the
// folder. Answers the new path.
std::expected<std::filesystem::path, std::string> move_aside_corrupt(const std::filesystem::path& path,
                                                                     SystemTime now);

// Reads a whole file; the error names the cause.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace zavo
