#pragma once
// One recorded event as one measurement request: the text filters, the fixed parameters and user
// properties every event carries, the body and the collect URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/analytics/analytics_state.hpp"
#include "core/base/json.hpp"
#include "core/base/url.hpp"

namespace zavo {

inline constexpr std::string_view kCollectEndpoint = "https://www.google-analytics.com/mp/collect";
inline constexpr std::size_t kMaxEventParams = 25;
inline constexpr std::size_t kNameLimit = 40;
inline constexpr std::size_t kValueLimit = 100;

struct AnalyticsConfig {
  std::string measurement_id;
  std::string api_secret;
};

// What the build and the process put into every event.
struct BaseParams {
  std::string app_version;  // the version of this build
  std::string os;           // "linux"
  std::int64_t session_id = 0;
};

// ASCII letters, digits and '_' (sanitize_slug also '-'): the first n of them.
std::string sanitize_name(std::string_view text, std::size_t n);
std::string sanitize_slug(std::string_view text, std::size_t n);
// The first n characters (Unicode scalar values) of UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t n);

Json build_user_properties(const State& state);
// The seven base parameters, then the caller's entries in key order, at most 25 in all.
Json build_event_params(const BaseParams& base, const std::string& install_channel, const Json& params);

struct CollectRequest {
  std::string url;
  Json body;
};
CollectRequest build_collect_request(std::string_view endpoint, const AnalyticsConfig& config,
                                     const std::string& client_id, const std::string& name, Json event_params,
                                     Json user_properties);

// The text with every copy of `url` shown without its query, and any other copy of the query
// removed, so an error text never carries the API secret.
std::string redact_url_query(std::string text, std::string_view url);

}  // namespace zavo
