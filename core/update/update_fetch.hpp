#pragma once
// Downloads of the updater over libcurl: https only (plain http to loopback only under a test
// policy), redirects followed to https addresses only, a size limit and timeouts on every
// transfer. Error texts say "not found" for a 404, "network error" for transport failures and
// "timed out" for timeouts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/update/update_manifest.hpp"

namespace zavo {

struct FetchLimits {
  std::uint64_t max_bytes = 0;
  std::chrono::milliseconds connect_timeout{15000};
  // The whole transfer; 0 for none.
  std::chrono::milliseconds total_timeout{0};
  // A transfer that moves no byte for this long ends as timed out.
  std::chrono::milliseconds stall_timeout{30000};
};

struct FetchProgress {
  // Once, before the first chunk (or at the end of an empty body); 0 when the server gave no length.
  std::function<void(std::uint64_t content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  // Now and then while the transfer runs (also while no byte arrives).
  std::function<void()> tick;
};

// `what` names the resource in error texts ("the update manifest").
std::expected<std::string, std::string> fetch_to_memory(const std::string& url, std::string_view what,
                                                        const FetchLimits& limits, const AddressPolicy& policy,
                                                        const std::atomic<bool>* cancel = nullptr);

// Streams the body into `fd` (an open, empty file).
std::expected<void, std::string> fetch_to_file(const std::string& url, std::string_view what, int fd,
                                               const FetchLimits& limits, const AddressPolicy& policy,
                                               const FetchProgress& progress,
                                               const std::atomic<bool>* cancel = nullptr);

}  // namespace zavo
