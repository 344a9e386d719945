#include "core/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <stdio.h>  // renameat2

namespace zavo {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// Closes the descriptor and removes the temporary file unless the write went through.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor; answers the errno of a failed close, or 0.
  int close() {
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }
  void commit() { committed_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool committed_ = false;
};

// Unique within this process (counter) and among processes (pid); O_EXCL settles leftovers.
std::string temp_name(const std::filesystem::path& target) {
  static std::atomic<unsigned long long> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%llu", static_cast<long>(::getpid()), counter.fetch_add(1));
  return "." + target.filename().string() + suffix;
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// "20261214T081558Z"
std::string utc_stamp(SystemTime now) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(now);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss time{seconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02ld%02ld%02ldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}


void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Renames without ever replacing an existing file; answers 0 or the errno.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: check, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

namespace {

std::unexpected<AtomicWriteError> fail(AtomicWriteStage stage, std::string message, std::string cause = {}) {
  return std::unexpected(AtomicWriteError{stage, std::move(message), std::move(cause)});
}

// With `strict_folder_sync`, a folder that cannot be flushed after the rename is reported (the
// new content is in place all the same).
std::expected<void, AtomicWriteError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const AtomicWriteOptions& options, const AtomicWriteHooks& hooks,
                                                   bool strict_folder_sync) {
  using enum AtomicWriteStage;
  if (target.filename().empty()) return fail(Location, "cannot write " + quoted(target) + ": not a file path");
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(Folder, "cannot create folder " + quoted(folder) + ": " + ec.message(), ec.message());

  // Keep the permissions of the file being replaced; a new file is private to the user.
  mode_t mode = 0600;
  struct stat old_stat {};
  if (::stat(target.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode)) mode = old_stat.st_mode & 07777;

  std::filesystem::path temp_path;
  int fd = -1;
  for (int attempt = 0; attempt < options.max_attempts && fd < 0; ++attempt) {
    if (options.temp_path) {
      auto candidate = options.temp_path(folder);
      if (!candidate) continue;
      temp_path = std::move(*candidate);
    } else {
      temp_path = folder / temp_name(target);
    }
    do {
      fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) {
      const int error = errno;
      return fail(TempCreate, "cannot create temporary file " + quoted(temp_path) + ": " + errno_text(error),
                  errno_text(error));
    }
  }
  if (fd < 0) {
    return fail(TempUnique, "cannot create a temporary file in " + quoted(folder) + ": " + errno_text(EEXIST));
  }
  TempFile temp(fd, temp_path);

  if (::fchmod(temp.fd(), mode) != 0) {
    const int error = errno;
    return fail(Write, "cannot set the mode of " + quoted(temp.path()) + ": " + errno_text(error), errno_text(error));
  }

  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(temp.fd(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      return fail(Write, "cannot write " + quoted(temp.path()) + ": " + errno_text(error), errno_text(error));
    }
    if (written == 0) return fail(Write, "cannot write " + quoted(temp.path()) + ": " + errno_text(EIO), errno_text(EIO));
    data += written;
    left -= static_cast<std::size_t>(written);
  }

  if (const int error = fsync_retrying(temp.fd()); error != 0) {
    return fail(Write, "cannot flush " + quoted(temp.path()) + " to disk (fsync): " + errno_text(error),
                errno_text(error));
  }
  if (const int error = temp.close(); error != 0) {
    return fail(Write, "cannot close " + quoted(temp.path()) + ": " + errno_text(error), errno_text(error));
  }

  if (hooks.before_rename) hooks.before_rename(temp.path());

  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    const int error = errno;
    return fail(Rename,
                "cannot rename " + quoted(temp.path()) + " to " + quoted(target) + ": " + errno_text(error),
                errno_text(error));
  }
  temp.commit();

  // The rename is durable only once the folder entry is on disk.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    if (!strict_folder_sync) return {};
    const int error = errno;
    return fail(Rename, "wrote " + quoted(target) + " but cannot open its folder to flush it: " + errno_text(error),
                errno_text(error));
  }
  const int dir_error = fsync_retrying(dir_fd);
  ::close(dir_fd);
  // Some file systems cannot flush a folder; the rename itself has happened.
  if (strict_folder_sync && dir_error != 0 && dir_error != EINVAL && dir_error != ENOTSUP) {
    return fail(Rename, "wrote " + quoted(target) + " but cannot flush its folder to disk (fsync): " +
                            errno_text(dir_error),
                errno_text(dir_error));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const AtomicWriteHooks& hooks) {
  auto written = write_atomic(target, bytes, AtomicWriteOptions{}, hooks, true);
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

std::expected<void, AtomicWriteError> write_file_atomic_detailed(const std::filesystem::path& target,
                                                                 std::string_view bytes,
                                                                 const AtomicWriteOptions& options,
                                                                 const AtomicWriteHooks& hooks) {
  return write_atomic(target, bytes, options, hooks, false);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected("cannot open " + quoted(path) + ": " + errno_text(errno));

  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected("cannot read " + quoted(path) + ": " + errno_text(error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}


std::expected<std::filesystem::path, std::string> move_aside_corrupt(const std::filesystem::path& path,
                                                                     SystemTime now) {
  const std::string base = path.filename().string() + ".corrupt-" + utc_stamp(now);
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::filesystem::path target =
        path.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
    const int error = rename_no_replace(path, target);
    if (error == 0) {
      sync_folder(path.parent_path());
      return target;
    }
    if (error != EEXIST) return std::unexpected("rename to \"" + target.string() + "\": " + std::strerror(error));
  }
  return std::unexpected(std::string("every name for the copy is taken"));
}

}  // namespace zavo
