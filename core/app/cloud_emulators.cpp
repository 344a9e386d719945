/*
 * Parses a comma-separated list of key=value parts into a JSON description of local emulators. The
 * parser is strict: an unknown key, a repeated key or a bad value refuses the whole text, so no
 * half-read setting gets through. The parts may come in any order.
 */
#include "core/app/cloud_emulators.hpp"

#include <charconv>
#include <string>

namespace zavo {
namespace {

std::optional<Json> loopback_endpoint(std::string_view value) {
  // The split is at the last colon, so "::1:80" gives the host "::1", which the next check
  // refuses.
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = value.substr(0, colon);
  const std::string_view port_text = value.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check refuses trailing characters such as "8080x"; an empty port already fails in
  // from_chars.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) return std::nullopt;
  return Json{{"host", std::string(host)}, {"port", port}};
}

bool is_demo_project(std::string_view id) {
  // The prefix takes 5 characters, so at least one must follow it and the whole id has 6 to 29.
  if (!id.starts_with("demo-") || id.size() <= 5 || id.size() > 29) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::optional<Json> parse_cloud_emulators(std::string_view text) {
  std::optional<Json> auth, firestore;
  std::optional<std::string> project;
  std::optional<std::string> role;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = part.substr(0, eq);
    const std::string_view value = part.substr(eq + 1);
    // The test for an unset value sends a second "auth" to the final else, which refuses the text.
    // The other keys work alike.
    if (key == "auth" && !auth) {
      if (!(auth = loopback_endpoint(value))) return std::nullopt;
    } else if (key == "firestore" && !firestore) {
      if (!(firestore = loopback_endpoint(value))) return std::nullopt;
    } else if (key == "project" && !project && is_demo_project(value)) {
      project = std::string(value);
    } else if (key == "role" && !role && (value == "desktop" || value == "mobile")) {
      role = std::string(value);
    } else {
      return std::nullopt;
    }
  }
  if (!auth || !firestore || !project) return std::nullopt;
  Json parsed{{"auth", *auth}, {"firestore", *firestore}, {"projectId", *project}};
  // The role is left out of the result when it was not given.
  if (role) parsed["deviceRole"] = *role;
  return parsed;
}

}  // namespace zavo
