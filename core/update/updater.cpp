#include "core/update/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/update/minisign.hpp"
#include "core/update/self_install.hpp"

namespace zavo {
namespace {

bool configured(const UpdaterSettings& s) { return !s.endpoints.empty() && !s.pubkey.empty(); }

// A temporary file that is gone again when this ends.
class TempDownload {
 public:
  static std::expected<TempDownload, std::string> create(std::filesystem::path folder) {
    std::error_code ec;
    if (folder.empty()) folder = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected("cannot store the update package: " + ec.message());
    std::string pattern = (folder / "zavo-update-XXXXXX.tar.gz").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemps(buffer.data(), 7, O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot store the update package: " + std::string(std::strerror(errno)));
    return TempDownload(fd, buffer.data());
  }
  TempDownload(TempDownload&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  TempDownload& operator=(TempDownload&&) = delete;
  ~TempDownload() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  TempDownload(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// The offer's signature, once its trusted comment is shown to be the signer's and to name the
// offered version, this platform and the offered file. Needs no package.
std::expected<MinisignSignature, std::string> signed_for_offer(const MinisignPublicKey& key, const UpdateOffer& offer,
                                                               std::string_view platform) {
  auto signature = parse_minisign_signature(offer.signature);
  if (!signature) return signature;
  if (auto authentic = minisign_verify_trusted_comment(key, *signature); !authentic)
    return std::unexpected(authentic.error());
  if (auto bound = check_signed_release(signature->trusted_comment, offer, platform); !bound)
    return std::unexpected(bound.error());
  return signature;
}

}  // namespace

std::expected<std::optional<UpdateOffer>, std::string> Updater::check(const std::atomic<bool>* cancel) const {
  if (!configured(settings_)) return std::unexpected(std::string(kUpdatesNotConfigured));
  auto key = parse_minisign_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto body = fetch_to_memory(endpoint, "the update manifest", settings_.manifest_limits, settings_.policy, cancel);
    if (!body) {
      last_error = body.error();
      continue;
    }
    auto offer = read_update_manifest(*body, settings_.current_version, settings_.platform, settings_.policy);
    // Only a release the signer made for this version, platform and file is offered: a signed
    // older release announced as a newer one is refused here, not first at the install.
    if (offer && *offer) {
      if (auto signature = signed_for_offer(*key, **offer, settings_.platform); !signature)
        return std::unexpected(signature.error());
    }
    return offer;
  }
  return std::unexpected(last_error);
}

std::expected<void, std::string> Updater::download_and_install(const UpdateOffer& offer, const UpdateProgress& progress,
                                                               const std::atomic<bool>* cancel) const {
  if (!configured(settings_)) return std::unexpected(std::string(kUpdatesNotConfigured));
  auto key = parse_minisign_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  // The offer may be one kept from an earlier check: what its signature names is checked again.
  auto signature = signed_for_offer(*key, offer, settings_.platform);
  if (!signature) return std::unexpected(signature.error());
  const auto offered = parse_version(offer.version);
  const auto running = parse_version(settings_.current_version);
  if (!offered || !running || compare_versions(*offered, *running) != std::strong_ordering::greater)
    return std::unexpected("refusing version " + offer.version +
                           " of the update signature's release: it is not newer than " + settings_.current_version);
  // Refuse early, before the download, when the new file could not be put in place anyway.
  if (auto writable = check_install_folder(settings_.executable, settings_.user, settings_.home); !writable)
    return writable;

  auto download = TempDownload::create(settings_.download_folder);
  if (!download) return std::unexpected(download.error());
  FetchProgress fetch_progress{progress.started, progress.chunk, progress.tick};
  if (auto fetched = fetch_to_file(offer.url, "the update package", download->fd(), settings_.package_limits,
                                   settings_.policy, fetch_progress, cancel);
      !fetched)
    return fetched;
  if (progress.finished) progress.finished();

  // What is checked and what is unpacked are the bytes written to this descriptor; the file's
  // name is not opened again.
  if (auto verified = minisign_verify_fd(*key, *signature, download->fd()); !verified) return verified;
  return install_executable(download->fd(), settings_.executable, settings_.max_executable_bytes);
}

}  // namespace zavo
