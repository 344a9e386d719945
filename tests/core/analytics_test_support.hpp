/*
 * Runs a real `DesktopAnalytics` against fakes, so tests control time, environment and network
 * replies. `setup()` points the client at a temporary folder, the `env_` map and `RecordingHttp`;
 * `start()` builds it, and `uploads()` drains the virtual executor before reading what was posted.
 * The clock, environment and recorded requests belong to the fixture and outlast each client, so
 * they carry over a simulated restart.
 */
#pragma once
// Shared fixture of the analytics tests: a fresh data folder, a virtual clock at UTC, a chosen
// environment, and an HTTP client that only records what it was asked to send.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/analytics/desktop_analytics.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"

namespace zavo::analytics_testing {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, which `parse_state` refuses, so a missing
// state file fails a test's parse check.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Does not create parent folders, so callers make them first. The stream closes on return, and the
// bytes are then there for the next reader.
inline void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline SystemTime utc(int y, int mo, int d, int h = 12) {
  return to_instant(LocalDateTime{y, mo, d, h, 0, 0, 0, 0, 0});
}

struct SentRequest {
  std::string url;
  std::string content_type;
  std::string body;
  HttpClientOptions options;
};

// Records every POST; answers `status` or, when set, `error`.
struct RecordingHttp {
  std::mutex mutex;
  std::vector<SentRequest> sent;
  long status = 204;
  // Returned only after the request is recorded, so a failed post still shows in `sent`. With
  // `build_error` no client is made and nothing is recorded.
  std::optional<std::string> error;
  std::optional<std::string> build_error;

  HttpClientFactory factory() {
    // The factory and its clients keep a reference to this object, so it must outlive them and
    // stay at the same address.
    return [this](const HttpClientOptions& options) -> std::expected<std::unique_ptr<HttpClient>, std::string> {
      if (build_error) return std::unexpected(*build_error);
      return std::make_unique<Client>(*this, options);
    };
  }
  std::vector<SentRequest> requests() {
    std::lock_guard lock(mutex);
    return sent;
  }

 private:
  struct Client final : HttpClient {
    Client(RecordingHttp& owner, HttpClientOptions options) : owner(owner), options(options) {}
    std::expected<long, std::string> post(const std::string& url, std::string_view type,
                                          std::string_view body) override {
      std::lock_guard lock(owner.mutex);
      owner.sent.push_back({url, std::string(type), std::string(body), options});
      if (owner.error) return std::unexpected(*owner.error);
      return owner.status;
    }
    RecordingHttp& owner;
    HttpClientOptions options;
  };
};

class FakeSystemInfo final : public SystemInfo {
 public:
  OsFacts os_facts() const override { return {"linux", "Debian GNU/Linux 12 (bookworm)", "x86_64"}; }
  std::expected<fs::path, std::string> executable_path() const override {
    if (!program) return std::unexpected(std::string("no /proc"));
    return *program;
  }
  // Reset it to make `executable_path()` fail.
  std::optional<fs::path> program = fs::path("/usr/bin/zavo");
};

class AnalyticsFixture : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zavo-analytics-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Only named here, not created, so a test can begin without a data folder.
    data_ = root_ / "data";
    env_["ZAVO_GA4_MEASUREMENT_ID"] = "G-TEST000001";
    env_["ZAVO_GA4_API_SECRET"] = "test-secret";
  }
  void TearDown() override {
    // The client goes first because it may still write on destruction. Owner rights are then
    // restored in case a test removed them, or the cleanup could fail; `ec` absorbs the error when
    // the folder never existed.
    analytics_.reset();
    std::error_code ec;
    fs::permissions(data_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  AnalyticsSetup setup() {
    AnalyticsSetup s;
    s.data_dir = data_;
    s.app_version = "1.2.3";
    s.env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    s.builtin_measurement_id = "";
    s.builtin_api_secret = "";
    s.collect_endpoint = "https://collect.test/mp/collect";
    s.upload = UploadSettings{http_.factory(), kUploadTimeout, true};
    return s;
  }

  // A fresh client (as a new process would make) over the same folder.
  DesktopAnalytics& start() {
    // Needed before the next line: a plain assignment would build the new client while the old one
    // still lived, and the old one's final write would come after the new one had started.
    analytics_.reset();
    analytics_ = std::make_unique<DesktopAnalytics>(setup(), clock_, executor_, system_);
    return *analytics_;
  }

  // Runs the started uploads and answers their bodies as JSON.
  std::vector<Json> uploads() {
    executor_.run_ready();
    std::vector<Json> bodies;
    // Covers every request since the test began, including those of earlier clients.
    for (const auto& r : http_.requests()) bodies.push_back(Json::parse(r.body));
    return bodies;
  }
  Json last_params() {
    auto all = uploads();
    if (all.empty()) return Json();
    return all.back()["events"][0]["params"];
  }

  fs::path state_file() const { return data_ / "desktop-analytics.json"; }

  fs::path root_;
  fs::path data_;
  std::map<std::string, std::string> env_;
  VirtualClock clock_{utc(2026, 3, 10), 0};
  VirtualExecutor executor_{clock_};
  FakeSystemInfo system_;
  RecordingHttp http_;
  // Declared last so that it is destroyed first, before the clock, executor and fakes it was
  // given.
  std::unique_ptr<DesktopAnalytics> analytics_;
};

}  // namespace zavo::analytics_testing
