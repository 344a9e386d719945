#pragma once
// An HTTP client the core can ask for one request at a time. The production client is libcurl
// (core/analytics/curl_http_client.hpp); tests plug in their own.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zavo {

struct HttpClientOptions {
  // Covers the whole request: name resolution, connecting, sending and the response.
  std::chrono::milliseconds total_timeout{8000};
  // Refuse every scheme but https. Only tests that talk to a loopback server turn this off.
  bool https_only = true;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs `body` with the given content type. Answers the response's status code (any status,
  // error statuses included) or the transport error's text.
  virtual std::expected<long, std::string> post(const std::string& url, std::string_view content_type,
                                                std::string_view body) = 0;
};

// Builds a fresh client; the error is a readable text.
using HttpClientFactory =
    std::function<std::expected<std::unique_ptr<HttpClient>, std::string>(const HttpClientOptions&)>;

}  // namespace zavo
