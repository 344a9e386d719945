#include "host/build_settings.hpp"

#include <cstdlib>
#include <string_view>

// The project's version, given by the build (CMake's project version).
#ifndef ZAVO_VERSION_TEXT
#error "ZAVO_VERSION_TEXT is set by the build"
#endif
#ifndef ZAVO_UPDATER_ENDPOINT
#define ZAVO_UPDATER_ENDPOINT ""
#endif
#ifndef ZAVO_UPDATER_PUBKEY
#define ZAVO_UPDATER_PUBKEY ""
#endif

namespace zavo {
namespace {

BuildSettings make_build_settings() {
  BuildSettings settings;
  settings.version = ZAVO_VERSION_TEXT;
  settings.updater_endpoint = ZAVO_UPDATER_ENDPOINT;
  settings.updater_pubkey = ZAVO_UPDATER_PUBKEY;
#ifdef ZAVO_UPDATER_TEST_BUILD
  // The update tests' builds take the manifest server and the key that the test made.
  if (const char* endpoint = std::getenv("ZAVO_TEST_UPDATER_ENDPOINT")) settings.updater_endpoint = endpoint;
  if (const char* pubkey = std::getenv("ZAVO_TEST_UPDATER_PUBKEY")) settings.updater_pubkey = pubkey;
  settings.updater_loopback_http = true;
#endif
#ifdef ZAVO_E2E_TEST_BUILD
  settings.remote_debugging = true;
  if (const char* off = std::getenv("ZAVO_TEST_NO_PAGE_OUT"); off != nullptr && std::string_view(off) == "1")
    settings.page_out_mapped_files = false;
#endif
  return settings;
}

}  // namespace

const BuildSettings& build_settings() {
  static const BuildSettings settings = make_build_settings();
  return settings;
}

}  // namespace zavo
