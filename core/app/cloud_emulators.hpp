#pragma once
// Local Firebase emulators for tests and development. The environment setting
// ZAVO_CLOUD_EMULATORS="auth=127.0.0.1:PORT,firestore=127.0.0.1:PORT,project=demo-NAME" makes the
// pages talk to those emulators only (never to a real cloud project); the host hands the parsed
// value to every page as window.__ZAVO_CLOUD_EMULATORS__. An optional ",role=mobile" lets a
// second test instance stand in for the phone in a pairing room (device sync pairs one device of
// each role).
#include <optional>
#include <string_view>

#include "core/base/json.hpp"

namespace zavo {

inline constexpr const char* kCloudEmulatorsEnv = "ZAVO_CLOUD_EMULATORS";

// {"auth": {"host", "port"}, "firestore": {"host", "port"}, "projectId"[, "deviceRole"]}, or nothing when the text
// is not exactly that form with loopback hosts and a "demo-" project id.
std::optional<Json> parse_cloud_emulators(std::string_view text);

}  // namespace zavo
