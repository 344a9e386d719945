/*
 * Turns one event and the stored state into the URL and JSON body of a collect request. The caller
 * builds the event parameters and user properties first, then hands both to build_collect_request,
 * which moves them into the body. Names and values are filtered and shortened on the way in. The
 * finished URL contains the API secret, so error texts that may quote it go through
 * redact_url_query. Nothing here keeps state or sends anything.
 */
#include "core/analytics/analytics_payload.hpp"

namespace zavo {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The limit counts kept characters, not those read: "a b!c" with n = 2 gives "ab".
template <class Keep>
std::string keep_ascii(std::string_view text, std::size_t n, Keep keep) {
  // Bytes of multi-byte UTF-8 sequences are never ASCII, so a byte-wise walk is exact.
  std::string out;
  for (char c : text) {
    if (out.size() >= n) break;
    if (keep(c)) out += c;
  }
  return out;
}

// Lists and objects become their JSON text, which may be cut in the middle of the structure.
// Numbers and booleans pass unchanged.
Json param_value(const Json& value) {
  if (value.is_string()) return truncate_chars(value.get_ref<const std::string&>(), kValueLimit);
  if (value.is_array() || value.is_object()) return truncate_chars(value.dump(), kValueLimit);
  return value;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string sanitize_name(std::string_view text, std::size_t n) { return keep_ascii(text, n, is_name_char); }

std::string sanitize_slug(std::string_view text, std::size_t n) {
  return keep_ascii(text, n, [](char c) { return is_name_char(c) || c == '-'; });
}

// Counts the bytes that start a character and cuts only in front of one, so no sequence is split.
// "añb" is four bytes; with n = 2 the cut falls at byte 3 and leaves "añ".
std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == n) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

Json build_user_properties(const State& state) {
  Json props = Json::object();
  // Counters go in first, so a counter that shares a name with a fixed property below is
  // overwritten by it.
  for (const auto& [name, value] : state.counters) props[name] = {{"value", std::to_string(value)}};
  props["app_platform"] = {{"value", "desktop"}};
  props["app_env"] = {{"value", "release"}};
  props["guide_status"] = {{"value", state.guide_status}};
  if (state.install_channel) props["install_channel"] = {{"value", *state.install_channel}};
  return props;
}

Json build_event_params(const BaseParams& base, const std::string& install_channel, const Json& params) {
  Json out = Json::object();
  out["app_platform"] = "desktop";
  out["app_env"] = "release";
  out["app_version"] = base.app_version;
  out["os"] = base.os;
  out["session_id"] = base.session_id;
  out["engagement_time_msec"] = 100;
  out["install_channel"] = install_channel;
  if (!params.is_object()) return out;
  for (const auto& [raw_key, value] : params.items()) {  // Json keeps keys in byte order
    // Seven entries are already in, which leaves 18 for the caller; skipped ones use no place.
    if (out.size() >= kMaxEventParams) break;
    std::string key = sanitize_name(raw_key, kNameLimit);
    if (key.empty() || value.is_null()) continue;
    // Assignment by cleaned key means the later entry wins: "a-b" and "ab" both become "ab", and a
    // caller's "os" replaces the base value.
    out[key] = param_value(value);
  }
  return out;
}

CollectRequest build_collect_request(std::string_view endpoint, const AnalyticsConfig& config,
                                     const std::string& client_id, const std::string& name, Json event_params,
                                     Json user_properties) {
  CollectRequest request;
  // Encoding keeps a character such as '&' inside a value from starting a new query parameter.
  request.url = std::string(endpoint) + "?measurement_id=" + percent_encode(config.measurement_id) +
                "&api_secret=" + percent_encode(config.api_secret);
  Json event = Json::object();
  event["name"] = name;
  event["params"] = std::move(event_params);
  request.body = Json::object();
  request.body["client_id"] = client_id;
  request.body["events"] = Json::array({std::move(event)});
  request.body["user_properties"] = std::move(user_properties);
  return request;
}

// The order matters: whole URLs first, then the query with its '?', then the bare query. With the
// URL "h/c?k=1", the text "h/c?k=1 failed, k=1" becomes "h/c failed, ". A URL ending in '?' leaves
// an empty last pattern, which replace_all ignores.
std::string redact_url_query(std::string text, std::string_view url) {
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return text;
  replace_all(text, url, url.substr(0, q));
  replace_all(text, url.substr(q), "");
  replace_all(text, url.substr(q + 1), "");
  return text;
}

}  // namespace zavo
