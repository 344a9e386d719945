#pragma once
// The program's updater: asks the release manifest for a newer version, downloads its package,
// checks the package's signature and puts the new executable in place.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/update/update_fetch.hpp"
#include "core/update/update_manifest.hpp"

namespace zavo {

inline constexpr std::string_view kUpdatesNotConfigured = "updates are not configured in this build";

struct UpdaterSettings {
  // Where the manifest is (tried in order) and the signing key; both come from the build.
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string platform = update_platform_key();
  // The running program's file, as it was when the program started, the user running it and
  // that user's home folder (root replaces only a copy there).
  std::filesystem::path executable;
  unsigned user = 0;
  std::filesystem::path home;
  AddressPolicy policy;
  FetchLimits manifest_limits{.max_bytes = 1 << 20, .total_timeout = std::chrono::seconds(30)};
  FetchLimits package_limits{.max_bytes = std::uint64_t{1} << 30, .total_timeout = std::chrono::minutes(30)};
  // The unpacked executable.
  std::uint64_t max_executable_bytes = std::uint64_t{2} << 30;
  // Where the package is downloaded to; empty for the system's temporary folder.
  std::filesystem::path download_folder;
};

// What a download reports, in order: started once, chunks, finished once (before the package is
// checked and installed).
struct UpdateProgress {
  std::function<void(std::uint64_t content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
  // Now and then during the download, also while no byte arrives.
  std::function<void()> tick;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  const UpdaterSettings& settings() const { return settings_; }

  // The offer of the manifest when it is newer than the running version, else none. A newer
  // offer whose signature's trusted comment is not the signer's, or does not name the offered
  // version, this platform and the offered file, is an error (nothing is offered).
  std::expected<std::optional<UpdateOffer>, std::string> check(const std::atomic<bool>* cancel = nullptr) const;

  // Downloads the offer's package, verifies its signature and installs it. The offer must be newer
  // than the running version and its signature must name that version, this platform and the
  // package's file name. The package is checked and unpacked from the one descriptor it was
  // downloaded into. On any failure nothing is installed.
  std::expected<void, std::string> download_and_install(const UpdateOffer& offer, const UpdateProgress& progress,
                                                        const std::atomic<bool>* cancel = nullptr) const;

 private:
  UpdaterSettings settings_;
};

}  // namespace zavo
