#include "core/base/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <stdio.h>  // renameat2

#include "core/base/log.hpp"

namespace zavo {
namespace {

// What one read() asks for when a file is read through.
constexpr std::size_t kReadChunkBytes = 64 * 1024;
// The most parts one writev call takes (the system's IOV_MAX).
constexpr std::size_t kMaxWriteParts = 1024;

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
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // The name an unnamed file was given once complete.
  void name(std::filesystem::path path) { path_ = std::move(path); }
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
  return atomic_temp_name(target, counter.fetch_add(1));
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

// How a write treats the target's folder, a new file's mode and the folder's flush.
struct WritePolicy {
  bool create_folder;       // create missing folders (store files) or fail (a file the user chose)
  bool private_mode;        // a new file is 0600 (store files) or follows the umask (a file the user chose)
  bool strict_folder_sync;  // report a folder that cannot be flushed after the rename
  // Write into an unnamed file of the folder (O_TMPFILE), named only once complete, where the
  // file system allows it: a kill while it is written leaves nothing in the folder.
  bool unnamed_while_written = true;
};

std::unexpected<AtomicWriteError> fail(AtomicWriteStage stage, std::string message, std::string cause = {}) {
  return std::unexpected(AtomicWriteError{stage, std::move(message), std::move(cause)});
}

std::unexpected<AtomicWriteError> fail_errno(AtomicWriteStage stage, const std::string& what, int error) {
  return fail(stage, what + ": " + errno_text(error), errno_text(error));
}

std::expected<void, AtomicWriteError> write_atomic(const std::filesystem::path& target,
                                                   std::span<const std::string_view> parts,
                                                   const AtomicWriteOptions& options, const AtomicWriteHooks& hooks,
                                                   WritePolicy policy) {
  using enum AtomicWriteStage;
  if (target.filename().empty()) return fail(Location, "cannot write " + quoted(target) + ": not a file path");
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

  if (policy.create_folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Folder, "cannot create folder " + quoted(folder) + ": " + ec.message(), ec.message());
  }

  // Keep the permissions of the file being replaced. A new store file is private to the user; a
  // new user file is created like any other (0666 less the umask).
  std::optional<mode_t> mode;
  if (policy.private_mode) mode = 0600;
  struct stat old_stat {};
  if (::stat(target.c_str(), &old_stat) == 0) {
    if (S_ISREG(old_stat.st_mode)) {
      mode = old_stat.st_mode & 07777;
    } else if (!policy.private_mode) {
      return fail_errno(Location, "cannot write " + quoted(target), S_ISDIR(old_stat.st_mode) ? EISDIR : EINVAL);
    }
  }

  // The temporary file's name for one attempt; nothing to skip it.
  const auto candidate = [&]() -> std::optional<std::filesystem::path> {
    if (options.temp_path) return options.temp_path(folder);
    return folder / temp_name(target);
  };
  std::filesystem::path temp_path;
  int fd = -1;
  bool unnamed = false;
  if (policy.unnamed_while_written) {
    do {
      fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    // Any failure (a file system without unnamed files among them) leaves it to a named file.
    unnamed = fd >= 0;
  }
  for (int attempt = 0; !unnamed && attempt < options.max_attempts && fd < 0; ++attempt) {
    auto chosen = candidate();
    if (!chosen) continue;
    temp_path = std::move(*chosen);
    do {
      fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST)
      return fail_errno(TempCreate, "cannot create temporary file " + quoted(temp_path), errno);
  }
  if (fd < 0) return fail_errno(TempUnique, "cannot create a temporary file in " + quoted(folder), EEXIST);
  TempFile temp(fd, temp_path);  // an unnamed file has no path until it is named
  const auto shown = [&] { return quoted(unnamed && temp.path().empty() ? folder : temp.path()); };

  if (mode && ::fchmod(temp.fd(), *mode) != 0) {
    return fail_errno(Write, "cannot set the mode of " + shown(), errno);
  }

  // The parts in order, as many at a time as one call takes; a short write goes on from where
  // it stopped.
  std::vector<iovec> pending;
  pending.reserve(std::min<std::size_t>(parts.size(), kMaxWriteParts));
  std::size_t next = 0;
  while (next < parts.size() || !pending.empty()) {
    while (next < parts.size() && pending.size() < kMaxWriteParts) {
      if (!parts[next].empty()) {
        pending.push_back({const_cast<char*>(parts[next].data()), parts[next].size()});
      }
      ++next;
    }
    if (pending.empty()) break;
    const ssize_t written = ::writev(temp.fd(), pending.data(), static_cast<int>(pending.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail_errno(Write, "cannot write " + shown(), errno);
    }
    if (written == 0) return fail_errno(Write, "cannot write " + shown(), EIO);
    auto left = static_cast<std::size_t>(written);
    std::size_t done = 0;
    while (done < pending.size() && left >= pending[done].iov_len) {
      left -= pending[done].iov_len;
      ++done;
    }
    if (done < pending.size() && left > 0) {
      pending[done].iov_base = static_cast<char*>(pending[done].iov_base) + left;
      pending[done].iov_len -= left;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
  }

  if (const int error = fsync_retrying(temp.fd()); error != 0) {
    return fail_errno(Write, "cannot flush " + shown() + " to disk (fsync)", error);
  }
  if (unnamed) {
    // The complete file gets its temporary name only now, just before the rename.
    const std::string self = "/proc/self/fd/" + std::to_string(temp.fd());
    bool named = false;
    for (int attempt = 0; !named && attempt < options.max_attempts; ++attempt) {
      auto chosen = candidate();
      if (!chosen) continue;
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, chosen->c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp.name(std::move(*chosen));
        named = true;
      } else if (errno != EEXIST) {
        // No way to name it here (no /proc): written again as a named file from the start.
        WritePolicy named_policy = policy;
        named_policy.unnamed_while_written = false;
        return write_atomic(target, parts, options, hooks, named_policy);
      }
    }
    if (!named) return fail_errno(TempUnique, "cannot create a temporary file in " + quoted(folder), EEXIST);
  }
  if (const int error = temp.close(); error != 0) {
    return fail_errno(Write, "cannot close " + shown(), error);
  }

  if (hooks.before_rename) hooks.before_rename(temp.path());

  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return fail_errno(Rename, "cannot rename " + quoted(temp.path()) + " to " + quoted(target), errno);
  }
  temp.commit();

  // The rename is durable only once the folder entry is on disk.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    if (!policy.strict_folder_sync) return {};
    return fail_errno(Rename, "wrote " + quoted(target) + " but cannot open its folder to flush it", errno);
  }
  const int dir_error = fsync_retrying(dir_fd);
  ::close(dir_fd);
  // Some file systems cannot flush a folder; the rename itself has happened.
  if (policy.strict_folder_sync && dir_error != 0 && dir_error != EINVAL && dir_error != ENOTSUP) {
    return fail_errno(Rename, "wrote " + quoted(target) + " but cannot flush its folder to disk (fsync)", dir_error);
  }
  return {};
}

// The file a chosen path names: symlinks are followed (also a chain of them, and links among
// its folders) as far as they lead to something that exists; a dangling link is replaced.
std::filesystem::path resolve_user_target(const std::filesystem::path& target) {
  std::error_code ec;
  if (target.filename().empty()) return target;
  if (std::filesystem::exists(target, ec)) {
    auto real = std::filesystem::canonical(target, ec);
    if (!ec) return real;
  }
  return target;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const AtomicWriteHooks& hooks) {
  return write_file_atomic_parts(target, std::span<const std::string_view>(&bytes, 1), hooks);
}

std::expected<void, std::string> write_file_atomic_parts(const std::filesystem::path& target,
                                                         std::span<const std::string_view> parts,
                                                         const AtomicWriteHooks& hooks) {
  auto written = write_atomic(target, parts, AtomicWriteOptions{}, hooks,
                              WritePolicy{.create_folder = true, .private_mode = true, .strict_folder_sync = true});
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

std::expected<void, AtomicWriteError> write_file_atomic_detailed(const std::filesystem::path& target,
                                                                 std::string_view bytes,
                                                                 const AtomicWriteOptions& options,
                                                                 const AtomicWriteHooks& hooks) {
  return write_atomic(target, std::span<const std::string_view>(&bytes, 1), options, hooks,
                      WritePolicy{.create_folder = true, .private_mode = true, .strict_folder_sync = false});
}

// The error texts of a user file carry only the operating system's cause.
std::expected<void, std::string> write_user_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                        const AtomicWriteHooks& hooks) {
  auto written =
      write_atomic(resolve_user_target(target), std::span<const std::string_view>(&bytes, 1), AtomicWriteOptions{},
                   hooks, WritePolicy{.create_folder = false, .private_mode = false, .strict_folder_sync = false});
  if (!written) {
    auto& error = written.error();
    return std::unexpected(error.cause.empty() ? std::move(error.message) : std::move(error.cause));
  }
  return {};
}

std::expected<std::optional<std::string>, ReadFailure> read_whole_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(ReadFailure{true, errno});
  }
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[kReadChunkBytes];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{false, error});
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

FileMatcher::FileMatcher(const std::filesystem::path& path) {
  // Without blocking, as the store files are read: a FIFO in the file's place cannot hang the
  // caller (and is no regular file, so it matches nothing).
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    failed_ = true;
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  buffer_ = std::make_unique<char[]>(kReadChunkBytes);
}

FileMatcher::~FileMatcher() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileMatcher::fill() {
  if (failed_) return false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get(), kReadChunkBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed_ = true;
    have_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    at_ = 0;
    return got > 0;
  }
}

bool FileMatcher::take(std::string_view part) {
  while (!part.empty()) {
    if (at_ == have_ && !fill()) return false;
    const std::size_t n = std::min(part.size(), have_ - at_);
    if (std::memcmp(buffer_.get() + at_, part.data(), n) != 0) return false;
    at_ += n;
    part.remove_prefix(n);
  }
  return !failed_;
}

bool FileMatcher::at_end() {
  if (at_ < have_) return false;
  return !fill() && !failed_;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto read = read_whole_file(path);
  if (!read) {
    return std::unexpected(std::string(read.error().opening ? "cannot open " : "cannot read ") + quoted(path) + ": " +
                           errno_text(read.error().error));
  }
  if (!*read) return std::unexpected("cannot open " + quoted(path) + ": " + errno_text(ENOENT));
  return std::move(**read);
}

namespace {

// Whether `inner` lies strictly inside `outer` (both absolute and free of links).
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

std::expected<std::filesystem::path, std::string> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(errno_text(errno));
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

std::expected<std::string, std::string> read_data_file(const std::filesystem::path& path,
                                                       const std::filesystem::path& folder, std::uint64_t max_bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected("cannot open " + quoted(path) + ": " + errno_text(errno));
  std::filesystem::path target = path;
  if (S_ISLNK(st.st_mode)) {
    auto resolved = real_path(path);
    if (!resolved) return std::unexpected("cannot follow the link " + quoted(path) + ": " + resolved.error());
    auto root = real_path(folder.empty() ? std::filesystem::path(".") : folder);
    if (!root) return std::unexpected("cannot resolve the folder " + quoted(folder) + ": " + root.error());
    if (!lies_inside(*resolved, *root)) {
      return std::unexpected(quoted(path) + " is a link to " + quoted(*resolved) + " outside " + quoted(*root));
    }
    target = std::move(*resolved);
  }

  int fd;
  do {
    fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected("cannot open " + quoted(path) + ": " + errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (::fstat(fd, &st) != 0) return std::unexpected("cannot read " + quoted(path) + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(quoted(path) + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::unexpected(quoted(path) + " is larger than " + std::to_string(max_bytes) + " bytes");
  }

  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[kReadChunkBytes];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("cannot read " + quoted(path) + ": " + errno_text(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      return std::unexpected(quoted(path) + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::string atomic_temp_name(const std::filesystem::path& target, std::uint64_t n) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%llu", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(n));
  return "." + target.filename().string() + suffix;
}

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ".zavo-backup-<pid>-<n>.tmp": the name earlier versions gave the backup paths' temporaries.
bool is_earlier_backup_temp_name(std::string_view name) {
  constexpr std::string_view prefix = ".zavo-backup-";
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) {
    return false;
  }
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dash = middle.find('-');
  return dash != std::string_view::npos && all_digits(middle.substr(0, dash)) && all_digits(middle.substr(dash + 1));
}

}  // namespace

std::optional<long> atomic_temp_pid(std::string_view name) {
  std::string_view middle;  // "<pid>-<counter>"
  if (is_earlier_backup_temp_name(name)) {
    middle = name.substr(13, name.size() - 13 - 4);  // between ".zavo-backup-" and ".tmp"
  } else {
    if (name.size() < 2 || name.front() != '.') return std::nullopt;
    const std::size_t mark = name.rfind(".tmp-");
    if (mark == std::string_view::npos || mark < 2) return std::nullopt;  // ".<at least one character>.tmp-"
    middle = name.substr(mark + 5);
  }
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos || !all_digits(middle.substr(0, dash)) || !all_digits(middle.substr(dash + 1))) {
    return std::nullopt;
  }
  const std::string_view pid = middle.substr(0, dash);
  if (pid.size() > 9) return std::numeric_limits<long>::max();  // beyond any process id
  return std::stol(std::string(pid));
}

bool is_atomic_temp_name(std::string_view name) { return atomic_temp_pid(name).has_value(); }

namespace {

// Whether the process `pid` runs (a process of another user counts as running).
bool process_runs(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& folder, SystemTime now,
                                    std::chrono::seconds older_than) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;  // no data folder yet
  std::size_t removed = 0;
  const auto cutoff = now - older_than;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    const auto writer = atomic_temp_pid(path.filename().string());
    if (!writer) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const SystemTime changed{std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
    // A running writer may still be saving through it; a process id is also used again by
    // unrelated processes, so a file past the age limit goes even then.
    if (changed > cutoff && process_runs(*writer)) continue;
    if (::unlink(path.c_str()) == 0) {
      ++removed;
      log_err("store: removed " + path.string() + ", left behind by an interrupted save");
    } else {
      log_err("store: cannot remove " + path.string() + ": " + errno_text(errno));
    }
  }
  if (ec) log_err("store: cannot list " + folder.string() + ": " + ec.message());
  if (removed > 0) sync_folder(folder);
  return removed;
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
