/*
 * Sends HTTP POST requests through one libcurl handle that a client object owns and reuses from
 * call to call. Both public calls go through perform, which sets the options, runs the transfer
 * and turns a libcurl failure into an error value; an HTTP status such as 404 counts as an answer,
 * not as a failure. The factory at the end initialises libcurl once per process before the first
 * handle is made.
 */
#include "core/analytics/curl_http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace zavo {
namespace {

// libcurl takes any count other than the one it offered as a write error, so claiming the full
// size lets the transfer run to its end.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Keeps the body up to kMaxResponseBody bytes; a longer one ends the transfer with an error.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  const std::size_t n = size * count;
  // Checked before the append, so the string never grows past the limit.
  if (body->size() + n > kMaxResponseBody) return 0;
  body->append(data, n);
  return n;
}

class CurlHttpClient final : public HttpClient {
 public:
  // Takes ownership of the handle. Copying is deleted because two owners would free it twice.
  CurlHttpClient(CURL* handle, HttpClientOptions options) : handle_(handle), options_(options) {}
  ~CurlHttpClient() override { curl_easy_cleanup(handle_); }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  std::expected<long, std::string> post(const std::string& url, std::string_view content_type,
                                        std::string_view body) override {
    auto answer = perform(url, content_type, body, nullptr);
    if (!answer) return std::unexpected(std::move(answer.error().text));
    return answer->status;
  }

  std::expected<HttpResponse, HttpFailure> post_for_body(const std::string& url, std::string_view content_type,
                                                         std::string_view body) override {
    std::string received;
    auto answer = perform(url, content_type, body, &received);
    if (!answer) return answer;
    answer->body = std::move(received);
    return answer;
  }

 private:
  std::expected<HttpResponse, HttpFailure> perform(const std::string& url, std::string_view content_type,
                                                   std::string_view body, std::string* received) {
    // libcurl writes its detailed message here. The buffer ends with this call while the handle
    // lives on, so the handle's pointer to it is cleared after the transfer, as is the one to the
    // header list.
    char error[CURL_ERROR_SIZE] = {0};
    const std::string content_header = "Content-Type: " + std::string(content_type);
    curl_slist* headers = curl_slist_append(nullptr, content_header.c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    if (headers) headers = curl_slist_append(headers, "Expect:");
    if (!headers) return std::unexpected(HttpFailure{"out of memory building the request headers", false});

    CURL* h = handle_;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size is needed because a string_view need not end in a zero byte. libcurl does
    // not copy these bytes, so body has to stay alive until the transfer is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (received) {
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep_body);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, received);
    } else {
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    }

    const CURLcode code = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
      std::string text = curl_easy_strerror(code);
      if (error[0] != '\0') text += std::string(": ") + error;
      // The flag is true when a status had already arrived before the failure, for example a 200
      // whose body then ran past the limit.
      return std::unexpected(HttpFailure{std::move(text), status != 0});
    }
    return HttpResponse{status, {}};
  }

  CURL* handle_;
  HttpClientOptions options_;
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_curl_http_client(const HttpClientOptions& options) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // The result is kept in a static, so after a failed start later calls report the same error
  // without trying again.
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return std::unexpected(std::string("curl_global_init: ") + curl_easy_strerror(global));
  CURL* handle = curl_easy_init();
  if (!handle) return std::unexpected(std::string("curl_easy_init failed"));
  return std::make_unique<CurlHttpClient>(handle, options);
}

}  // namespace zavo
