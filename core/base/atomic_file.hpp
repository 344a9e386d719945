#pragma once
// Crash-safe file replacement: a temporary file in the same folder is written in full, flushed
// to disk, renamed over the target, and the folder is flushed. A reader never sees a torn file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
// The same for a file made of `parts` in order, written as they are (no joined copy of a large
// file is made).
std::expected<void, std::string> write_file_atomic_parts(const std::filesystem::path& target,
                                                         std::span<const std::string_view> parts,
                                                         const AtomicWriteHooks& hooks = {});

// Writes a file the user chose (an export), as the user's other programs would: a symlink is
// followed and the file it names is replaced; an existing file keeps its mode, a new one gets the
// process's umask; the folder must exist already (none is created). The replacement is atomic as
// above, so a failed write leaves the earlier file as it was. The error is the operating
// system's text for the cause ("No such file or directory").
std::expected<void, std::string> write_user_file_atomic(const std::filesystem::path& target, std::string_view bytes,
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
std::expected<std::filesystem::path, std::string> move_aside_corrupt(const std::filesystem::path& path, SystemTime now);

// Reads a whole file; the error names the cause.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Reads a whole file, or nothing when there is none; a failure says whether opening or reading
// failed and the errno.
struct ReadFailure {
  bool opening = false;
  int error = 0;
};
std::expected<std::optional<std::string>, ReadFailure> read_whole_file(const std::filesystem::path& path);

// Compares a file with a text given in parts, in order, as it reads the file (64 KiB at a time):
// no copy of a large file is made. A file that cannot be opened or read differs from any text.
class FileMatcher {
 public:
  explicit FileMatcher(const std::filesystem::path& path);
  ~FileMatcher();
  FileMatcher(const FileMatcher&) = delete;
  FileMatcher& operator=(const FileMatcher&) = delete;

  // The file's size when it was opened; nothing when it could not be.
  std::optional<std::uint64_t> size() const { return size_; }
  // Whether the file's next bytes are `part` (they are taken).
  bool take(std::string_view part);
  // Whether every byte of the file was taken.
  bool at_end();

 private:
  bool fill();

  int fd_ = -1;
  std::optional<std::uint64_t> size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t have_ = 0;  // bytes in the buffer
  std::size_t at_ = 0;    // the next one to compare
  bool failed_ = false;
};

// Reads one of the program's own data files without ever blocking or reading without end: a
// symbolic link is followed only when it leads to a place inside `folder`, the file is opened
// without blocking (a FIFO cannot hang the caller), anything but a regular file is refused, and
// so is a file of more than `max_bytes`. The error names the cause.
std::expected<std::string, std::string> read_data_file(const std::filesystem::path& path,
                                                       const std::filesystem::path& folder, std::uint64_t max_bytes);

// The temporary name of attempt `n` for `target` in this process: ".<name>.tmp-<pid>-<n>".
// Every atomic write of the program names its temporaries so.
std::string atomic_temp_name(const std::filesystem::path& target, std::uint64_t n);

// Whether `name` is one of the temporary names atomic writes use (".<name>.tmp-<pid>-<n>"), or
// the ".zavo-backup-<pid>-<n>.tmp" that earlier versions gave the backup paths' temporaries.
bool is_atomic_temp_name(std::string_view name);

// The writing process's id in such a name; nothing for any other name.
std::optional<long> atomic_temp_pid(std::string_view name);

// Removes the temporary files that interrupted atomic writes left in `folder`: only regular files
// with names of is_atomic_temp_name, whose writing process no longer runs or which were last
// changed more than `older_than` before `now`.
// Answers how many were removed; problems are logged, never fatal.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, SystemTime now,
                                    std::chrono::seconds older_than);

}  // namespace zavo
