#pragma once
// Settings fixed when an executable is built: the version, the updater's configuration and the
// test switches. This file's source is compiled into each executable (not into the host
// library), so the test builds differ from `zavo` in this one unit only.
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
  // The engine's remote debugging on 127.0.0.1 at the port ZAVO_E2E_DEVTOOLS_PORT names, which
  // the end-to-end tests drive the pages through: test builds only. In `zavo` nothing read at
  // run time turns it on.
  bool remote_debugging = false;
  // Whether the memory trim also pages out the read-only file mappings. Always in `zavo`; the
  // test builds leave it out when ZAVO_TEST_NO_PAGE_OUT=1, so a bench can compare both.
  bool page_out_mapped_files = true;
};

const BuildSettings& build_settings();

}  // namespace zavo
