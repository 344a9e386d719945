#pragma once
// Settings fixed when an executable is built: the version and the updater's configuration. This
// file's source is compiled into each executable (not into the host library), so the test
// builds of the update tests differ from `zavo` in this one unit only.
#include <string>

namespace zavo {

struct BuildSettings {
  std::string version;
  // The release manifest's address and the Base64 public key of the release signatures; either
  // empty leaves updates unconfigured.
  std::string updater_endpoint;
  std::string updater_pubkey;
  // Plain http to 127.0.0.1 for the updater: test builds only. Nothing a release build reads
  // at run time can turn it on.
  bool updater_loopback_http = false;
};

const BuildSettings& build_settings();

}  // namespace zavo
