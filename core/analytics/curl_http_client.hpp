#pragma once
// HttpClient over libcurl: no redirects, no retries, loopback never through a proxy.
#include <expected>
#include <memory>
#include <string>

#include "core/ports/http_client.hpp"

namespace zavo {

std::expected<std::unique_ptr<HttpClient>, std::string> make_curl_http_client(const HttpClientOptions& options);

}  // namespace zavo
