/*
 * Decides whether a manifest offers a newer release and whether a signature's comment belongs to
 * that offer. read_update_manifest parses the JSON, compares versions through parse_version and
 * compare_versions, and passes the package address to refuse_address before it returns an offer.
 * check_signed_release later compares that offer's texts with the fields of the trusted comment.
 * The functions keep no state between calls, and they report bad input through their return
 * values.
 */
#include "core/update/update_manifest.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "core/base/json.hpp"

namespace zavo {
namespace {

// False for an empty string, so an empty version part is not taken for a number.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}

// Refuses leading zeros, so "0" and "10" pass but "01" does not, and also values that don't fit,
// such as 18446744073709551616 with a 64-bit type.
std::optional<unsigned long long> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// Callers rely on this to refuse doubled or trailing separators. The views point into the caller's
// text.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto pos = s.find(at);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

}  // namespace

// Cuts from the right: build data goes first because it may itself contain "-", then the
// pre-release, which may contain dots. "v1.2.3-rc.1+a-b" thus leaves "1.2.3" as the core and "rc",
// "1" as the pre-release.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // A pre-release part made of digits must also pass number(), so "rc.01" is refused.
      // compare_versions depends on these parts having no leading zeros.
      if (!identifier_ok(part) || (all_digits(part) && !number(part))) return std::nullopt;
      v.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// The first difference decides, from major down to the pre-release parts.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above any with one.
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Comparing digit strings by length first gives numeric order: "9" is below "10", while
      // plain text order would put it above.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric part ranks below one with letters or hyphens, so 1.0.0-1 comes before
      // 1.0.0-alpha.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared parts are equal here, so the version with fewer parts is the lower one.
  return a.pre_release.size() <=> b.pre_release.size();
}

// Chosen when compiling, so it names the architecture of the build: a 32-bit x86 build asks for
// the i686 package even on a 64-bit system.
std::string update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// Parses with libcurl's own URL parser, the library that also does the download, instead of
// matching text prefixes. Hosts are compared whole, so under the loopback policy http to
// "localhost.example" is still refused.
std::optional<std::string> refuse_address(std::string_view url, const AddressPolicy& policy) {
  struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle) return std::string("out of memory");
  const std::string text(url);
  // With no flags set, an address without a scheme is an error; none is guessed.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::string("not a valid address");
  char* scheme_raw = nullptr;
  char* host_raw = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme_raw, 0);
  curl_url_get(handle.get(), CURLUPART_HOST, &host_raw, 0);
  // A part that could not be read stays null and becomes an empty string, which fails the checks
  // below. The texts are copied before libcurl's buffers are freed.
  const std::string scheme = scheme_raw ? scheme_raw : "";
  const std::string host = host_raw ? host_raw : "";
  curl_free(scheme_raw);
  curl_free(host_raw);
  if (scheme == "https" && !host.empty()) return std::nullopt;
  if (policy.allow_loopback_http && scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]"))
    return std::nullopt;
  return std::string("only secure (TLS) addresses are allowed");
}

namespace {

// The last path segment of `url`, decoded; empty when there is none.
std::string file_name_of(std::string_view url) {
  struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle) return {};
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* raw = nullptr;
  // Only the path is read, so a query does not end up in the name; decoding lets "a%20b.tar.gz"
  // match a signed name with a space.
  if (curl_url_get(handle.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE) != CURLUE_OK || raw == nullptr) return {};
  std::string path = raw;
  curl_free(raw);
  // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole path. A path
  // ending in a slash gives an empty name.
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

// Compares texts only and does not verify the signature itself, so the trusted comment must have
// been authenticated beforehand.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const UpdateOffer& offer,
                                                      std::string_view platform) {
  std::optional<std::string> file, version, machine;
  for (auto field : split(trusted_comment, '\t')) {
    // Splits at the first colon, so a value may contain more of them. Fields without a colon or
    // with another key, such as the timestamp, are skipped.
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = field.substr(0, colon);
    const std::string value(field.substr(colon + 1));
    std::optional<std::string>* slot = key == "file"       ? &file
                                       : key == "version"  ? &version
                                       : key == "platform" ? &machine
                                                           : nullptr;
    if (!slot) continue;
    // A repeated key is an error, so the result never depends on which of two values would win.
    if (*slot)
      return std::unexpected("the update signature's trusted comment names its " + std::string(key) + " twice");
    *slot = value;
  }
  if (!version || !machine || !file)
    return std::unexpected(std::string(
        "the update signature does not name the release it was made for (its trusted comment lacks the version, "
        "the platform or the file name)"));
  // An exact text match: "v0.7.0" and "0.7.0" parse to the same version but differ here.
  if (*version != offer.version)
    return std::unexpected("the update signature is for version " + *version + ", but the manifest offers " +
                           offer.version);
  if (*machine != platform)
    return std::unexpected("the update signature is for " + *machine + ", not for " + std::string(platform));
  if (const auto name = file_name_of(offer.url); *file != name)
    return std::unexpected("the update signature is for the file " + *file + ", but the manifest offers " + name);
  return {};
}

// Has three outcomes: an error, an empty optional when there is nothing newer, or a complete
// offer.
std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view body,
                                                                            std::string_view current,
                                                                            std::string_view platform,
                                                                            const AddressPolicy& policy) {
  const auto fail = [](std::string why) { return std::unexpected("the update manifest is malformed: " + why); };
  // Exceptions are turned off for parsing; broken JSON comes back as a discarded value, tested on
  // the next line.
  Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("not a JSON object");
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return fail("the version is missing");
  const std::string version_text = version->get<std::string>();
  const auto offered = parse_version(version_text);
  if (!offered) return fail("the version \"" + version_text + "\" is not a semantic version");
  const auto running = parse_version(current);
  if (!running)
    return std::unexpected("the running version \"" + std::string(current) + "\" is not a semantic version");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return fail("the platform table is missing");

  // Comes before the platform lookup, so a release that is not newer causes no error when it lacks
  // this platform. Build data does not count: 0.7.0+2 is no update for 0.7.0.
  if (compare_versions(*offered, *running) != std::strong_ordering::greater) return std::optional<UpdateOffer>{};

  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected("the update manifest offers no package for " + std::string(platform));
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty())
    return fail("the package address for " + std::string(platform) + " is missing");
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
    return fail("the entry for " + std::string(platform) + " has no signing data");
  if (auto refused = refuse_address(url->get<std::string>(), policy))
    return std::unexpected("the update manifest names a package address that is refused: " + *refused);
  // The version is passed on as written in the manifest, because check_signed_release compares it
  // as text.
  return std::optional<UpdateOffer>(UpdateOffer{version_text, url->get<std::string>(), signature->get<std::string>()});
}

}  // namespace zavo
