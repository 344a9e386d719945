/*
 * Runs one upload from start to finish: the factory in the settings yields a client, the client
 * posts the JSON body once, and a failure at either step ends as a log line instead of reaching
 * the caller.
 */
#include "core/analytics/analytics_uploader.hpp"

#include <exception>

#include "core/analytics/analytics_payload.hpp"
#include "core/base/log.hpp"

namespace zavo {

void upload_event_task(const UploadSettings& settings, const std::string& url, const Json& body) {
  try {
    // An empty factory is given the same error form as a factory that fails, so the single check
    // below covers both.
    auto client =
        settings.http
            ? settings.http(HttpClientOptions{settings.timeout, settings.https_only})
            : std::expected<std::unique_ptr<HttpClient>, std::string>(std::unexpected(std::string("no HTTP client")));
    if (!client) {
      log_err("[analytics] creating the HTTP client failed: " + redact_url_query(client.error(), url));
      return;
    }
    auto sent = (*client)->post(url, "application/json", body.dump());
    if (!sent) log_err("[analytics] upload failed: " + redact_url_query(sent.error(), url));
    // A response of any status is dropped unread.
  } catch (const std::exception& e) {
    log_err("[analytics] upload failed: " + redact_url_query(e.what(), url));
  }
}

}  // namespace zavo
