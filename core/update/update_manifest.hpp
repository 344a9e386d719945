#pragma once
// The release manifest ("latest.json") and the version rules of updates.
//
//   {"version": "0.7.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../zavo-0.7.0-linux-x86_64.tar.gz",
//                                   "signature": "<Base64 of the signature file>"}}}
#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

// A semantic version (MAJOR.MINOR.PATCH, an optional pre-release after "-", build data after
// "+" that takes no part in comparisons). One leading "v" is allowed.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
};

std::optional<Version> parse_version(std::string_view text);
// Precedence as semantic versioning orders it (1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0).
std::strong_ordering compare_versions(const Version& a, const Version& b);

// This machine's key in the manifest's platform table ("linux-x86_64").
std::string update_platform_key();

// Which addresses a download may use: https, and plain http to the loopback interface only when
// `allow_loopback_http` (test builds).
struct AddressPolicy {
  bool allow_loopback_http = false;
};
// Empty when `url` may be fetched under `policy`, else why not.
std::optional<std::string> refuse_address(std::string_view url, const AddressPolicy& policy);

struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;
};

// The offer of a manifest for `platform` when its version is strictly newer than `current`;
// none when it is not. A manifest that is not valid JSON, lacks the version or the platform
// table, has a malformed version, or (when newer) lacks a usable entry for `platform`, is an
// error.
// A release signature's trusted comment names what it was made for, as tab-separated fields:
//   "timestamp:<seconds>\tfile:<archive name>\tversion:<version>\tplatform:<platform key>"
// Succeeds when it names the offer's version, `platform` and the file name of the offer's address,
// so a signed package cannot be offered again as another version or for another machine. The
// error texts name the signature.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const UpdateOffer& offer,
                                                      std::string_view platform);

std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view body,
                                                                            std::string_view current,
                                                                            std::string_view platform,
                                                                            const AddressPolicy& policy);

}  // namespace zavo
