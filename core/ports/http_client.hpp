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

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  std::string text;
  bool answered = false;
};

inline constexpr std::size_t kMaxResponseBody = 1 << 20;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs `body` with the given content type. Answers the response's status code (any status,
  // error statuses included) or the transport error's text.
  virtual std::expected<long, std::string> post(const std::string& url, std::string_view content_type,
                                                std::string_view body) = 0;
  // POSTs `body` and reads the whole answer (at most kMaxResponseBody bytes). A failure says
  // whether an answer had begun to arrive (`answered`: its status line was read) before it.
  virtual std::expected<HttpResponse, HttpFailure> post_for_body(const std::string& url, std::string_view content_type,
                                                                 std::string_view body) {
    (void)url, (void)content_type, (void)body;
    return std::unexpected(HttpFailure{"this client does not read answers", false});
  }
};

// Builds a fresh client; the error is a readable text.
using HttpClientFactory =
    std::function<std::expected<std::unique_ptr<HttpClient>, std::string>(const HttpClientOptions&)>;

}  // namespace zavo
