/*
 * Replaces the program file with the one from an update archive and deals with the copy of the old
 * one. check_install_folder tests beforehand whether this user may replace the file;
 * install_executable unpacks into a temporary file in the same folder, keeps the old program under
 * a second name and renames the new file into place. The temporary file must share the folder
 * because a rename cannot cross file systems. No signature is checked here, so the archive has to
 * be verified before it is passed in.
 */
#include "core/update/self_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"
#include "core/update/tar_gz.hpp"

namespace zavo {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// These errors mean missing permission or a read-only file system. They get the explanation from
// not_writable, and other errors show the system's text.
bool denied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string not_writable(const std::filesystem::path& folder) {
  return "cannot install the update: the folder " + folder.string() +
         " is not writable by this user (a copy installed by the system's package manager is updated with it)";
}

// A new empty file in `folder`, or the errno of the failure.
std::expected<std::pair<int, std::filesystem::path>, int> temp_file_in(const std::filesystem::path& folder) {
  // mkostemp replaces the six X in place, so it needs a writable, zero-terminated buffer. On
  // success the caller owns both the descriptor and the file.
  std::string pattern = (folder / ".zavo-update-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return std::pair{fd, std::filesystem::path(buffer.data())};
}

// Makes the changed folder entries durable after a rename. It is a best effort: a failure is not
// reported, since the new program is already in place.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// The suffix is appended to the whole name, so "app.bin" becomes "app.bin.old" and keeps its
// extension.
std::filesystem::path previous_executable_path(const std::filesystem::path& executable) {
  std::filesystem::path old = executable;
  old += ".old";
  return old;
}

std::expected<void, std::string> check_install_folder(const std::filesystem::path& executable, unsigned euid,
                                                      const std::filesystem::path& home) {
  const auto folder = executable.parent_path();
  struct stat info {};
  if (::stat(executable.c_str(), &info) != 0)
    return std::unexpected("cannot install the update: " + executable.string() + ": " + errno_text(errno));
  // A rename needs write permission on the folder, not on the file, so a file of another user in a
  // writable folder would pass the tests below.
  if (info.st_uid != euid)
    return std::unexpected("cannot install the update: the program file " + executable.string() +
                           " belongs to another user; update it the way it was installed");
  if (euid == 0) {
    // Root passes every permission check, so a copy of the system's package manager would be
    // replaced too: root updates only a copy in its own home folder.
    const auto base = home.lexically_normal();
    // With home /root, /root/bin/zavo gives "bin/zavo" and counts as inside, while /usr/bin/zavo
    // gives "../usr/bin/zavo" and does not. A home of "/" is ruled out because every absolute path
    // would lie inside it.
    const auto relative = executable.lexically_normal().lexically_relative(base);
    const bool inside =
        base.is_absolute() && base != base.root_path() && !relative.empty() && *relative.begin() != "..";
    if (!inside)
      return std::unexpected("cannot install the update: the program file " + executable.string() +
                             " belongs to the system (run as root outside root's home folder); update it the way it "
                             "was installed");
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    if (denied(errno)) return std::unexpected(not_writable(folder));
    return std::unexpected("cannot install the update: " + folder.string() + ": " + errno_text(errno));
  }
  // Permission bits do not tell the whole story (read-only mounts, privileged users): try it.
  auto probe = temp_file_in(folder);
  if (!probe) {
    if (denied(probe.error())) return std::unexpected(not_writable(folder));
    return std::unexpected("cannot install the update: " + folder.string() + ": " + errno_text(probe.error()));
  }
  ::close(probe->first);
  ::unlink(probe->second.c_str());
  return {};
}

std::expected<void, std::string> install_executable(int archive_fd, const std::filesystem::path& executable,
                                                    std::uint64_t max_bytes) {
  const auto folder = executable.parent_path();
  auto temp = temp_file_in(folder);
  if (!temp) {
    if (denied(temp.error())) return std::unexpected(not_writable(folder));
    return std::unexpected("cannot install the update: " + folder.string() + ": " + errno_text(temp.error()));
  }
  auto [fd, temp_path] = *temp;
  // The message is built from errno before this runs, so close and unlink cannot change the
  // reported error.
  const auto discard = [&, fd = fd, temp_path = temp_path](std::string why) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(why));
  };

  if (auto unpacked = extract_tar_gz_member(archive_fd, kPackageExecutable, fd, max_bytes); !unpacked)
    return discard(unpacked.error());
  // mkostemp creates the file readable and writable by its owner alone, so the execute bits are
  // set here. The fsync comes before the rename so that a crash cannot leave the program's name on
  // a file whose data never reached the disk.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)
    return discard("cannot install the update: cannot prepare the new executable: " + errno_text(errno));
  ::close(fd);

  // The old executable stays reachable as "<name>.old": a second name of the same file, so the
  // name of the program never goes missing.
  const auto old = previous_executable_path(executable);
  std::error_code ec;
  // link fails when the target name exists, so a leftover from an earlier update has to go first.
  std::filesystem::remove(old, ec);
  bool kept_old = false;
  if (::link(executable.c_str(), old.c_str()) == 0) {
    kept_old = true;
  } else if (std::filesystem::copy_file(executable, old, std::filesystem::copy_options::overwrite_existing, ec)) {
    kept_old = true;
  } else {
    log_err("the update could not keep the old executable as " + old.string());
  }
  // The rename swaps the name in one step. A running program keeps its old file, which still
  // exists under the ".old" name if the link was made.
  if (::rename(temp_path.c_str(), executable.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_path.c_str());
    if (kept_old) std::filesystem::remove(old, ec);
    if (denied(error)) return std::unexpected(not_writable(folder));
    return std::unexpected("cannot install the update: cannot replace " + executable.string() + ": " +
                           errno_text(error));
  }
  sync_folder(folder);
  return {};
}

void remove_previous_executable(const std::filesystem::path& executable) {
  std::error_code ec;
  // For a missing file remove returns false and leaves `ec` clear, so neither message is logged.
  if (std::filesystem::remove(previous_executable_path(executable), ec)) {
    log_out("removed the executable replaced by the last update");
  } else if (ec) {
    log_err("cannot remove " + previous_executable_path(executable).string() + ": " + ec.message());
  }
}

}  // namespace zavo
