#pragma once
// The fire-and-forget upload of one measurement request.
#include <chrono>
#include <string>

#include "core/base/json.hpp"
#include "core/ports/http_client.hpp"

namespace zavo {

inline constexpr std::chrono::milliseconds kUploadTimeout{8000};

struct UploadSettings {
  HttpClientFactory http;
  std::chrono::milliseconds timeout = kUploadTimeout;
  bool https_only = true;
};

// Builds a client, POSTs the compact body once and drops the response. Its only reports are one
// "[analytics] ..." line on standard error when the client cannot be built or the request
// fails; the URL's query never appears in them. Never throws.
void upload_event_task(const UploadSettings& settings, const std::string& url, const Json& body);

}  // namespace zavo
