// Uploads against a real HTTP server inside the test process, on 127.0.0.1 only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics_test_support.hpp"
#include "loopback_server.hpp"
#include "core/analytics/curl_http_client.hpp"

namespace zavo {
namespace {

using namespace analytics_testing;
using namespace std::chrono_literals;

// One parsed request: request_line is the first line without its CRLF, and content_type and body
// stay empty when the client sent none.
struct ReceivedRequest {
  std::string request_line;
  std::string content_type;
  std::string body;
};

// One connection at a time; answers `status`, or never answers while `silent`.
class LocalHttpServer {
 public:
  explicit LocalHttpServer(int status, bool silent = false) : status_(status), silent_(silent) {}

  int port() const { return server_.port(); }
  std::string url(const std::string& path) const { return server_.url(path); }

  // Waits (event-driven, generous limit) until `count` requests have arrived.
  std::vector<ReceivedRequest> wait_for(std::size_t count) {
    // Hands back a copy of whatever has arrived, also when the 30 s run out, so callers check the
    // size themselves. Requests that came in before the call satisfy the predicate at once.
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 30s, [&] { return received_.size() >= count; });
    return received_;
  }
  std::size_t connections() {
    // The count goes up before a byte is read, so a client that connects and sends nothing still
    // shows.
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  // Called by server_ with each client's socket. Parsing and answering happen outside the lock;
  // the mutex is held just for the counter and for publishing the request.
  void serve(int client) {
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    ReceivedRequest request;
    if (read_request(client, request)) {
      if (!silent_) {
        // Content-Length matches the five bytes of the body, and Connection: close keeps the
        // client from reusing the socket, so two uploads need two connections.
        const std::string answer =
            "HTTP/1.1 " + std::to_string(status_) + " Whatever\r\nContent-Length: 5\r\nConnection: close\r\n\r\nnope!";
        (void)!::write(client, answer.data(), answer.size());
      }
      // The request is published after the answer is written. A client can therefore be done
      // before received_ holds its request, which is why tests go through wait_for even when the
      // upload has ended.
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(request));
      cv_.notify_all();
    }
    if (silent_) {
      // Closing here would end the client's wait with a connection error. The socket stays open so
      // that the client's own time limit is what ends the upload.
      server_.hold(client);
    } else {
      ::close(client);
    }
  }

  // Collects bytes until the head and Content-Length bytes of body are in, and gives false if the
  // peer closes or a read fails first. The search runs over all the data again after each read, so
  // a blank line split between two reads is still found.
  static bool read_request(int client, ReceivedRequest& out) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          const std::string head = data.substr(0, header_end);
          out.request_line = head.substr(0, head.find("\r\n"));
          // `at` stands on the CRLF before the next header, which skips the request line. For the
          // last header the inner find gives npos; the count is then huge and substr cuts it at
          // the end of the head.
          for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
            const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
            const std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            // Header names are case-insensitive in HTTP, hence the lowering; tolower is undefined
            // for negative char values, hence the cast.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Without this header the length stays 0 and the request is complete at the blank
            // line.
            if (name == "content-length") length = std::stoul(value);
            if (name == "content-type") out.content_type = value;
          }
        }
      }
      // The 4 is the blank line's CRLFCRLF: a head of 100 bytes with a Content-Length of 20 is
      // complete at 124 bytes.
      if (header_end != std::string::npos && data.size() >= header_end + 4 + length) {
        out.body = data.substr(header_end + 4, length);
        return true;
      }
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Set before server_ is constructed and left alone afterwards, so serve reads both settings
  // without the lock.
  int status_;
  bool silent_;
  // Guards received_ and connections_, which serve writes while the test thread reads them.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ReceivedRequest> received_;
  std::size_t connections_ = 0;
  // Last: stopped (and its thread joined) before the rest goes.
  loopback_testing::LoopbackServer server_{[this](int client) { serve(client); }};
};

constexpr const char* kSecret = "hush+Secret/42";
// The same secret percent-encoded: + becomes %2B and / becomes %2F. A query built without encoding
// would not match it.
constexpr const char* kEncodedSecret = "hush%2BSecret%2F42";

class AnalyticsUpload : public AnalyticsFixture {
 protected:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    env_["ZAVO_GA4_MEASUREMENT_ID"] = "G-LOCAL00001";
    env_["ZAVO_GA4_API_SECRET"] = kSecret;
  }

  // Records the events with real uploads, waits for every upload to end, and answers what
  // reached standard error meanwhile.
  std::string record(const std::string& endpoint, std::chrono::milliseconds timeout, bool https_only,
                     const std::vector<std::pair<std::string, Json>>& events) {
    ::testing::internal::CaptureStderr();
    {
      // Declared first and so destroyed last, after analytics. It is gone before the captured text
      // is fetched, so failure lines of slow uploads are included.
      ThreadPoolExecutor pool(2, "zavo-upload-test");
      AnalyticsSetup s = setup();
      s.collect_endpoint = endpoint;
      // The real client's factory goes in with the time limit and the switch that refuses plain
      // HTTP.
      s.upload = UploadSettings{&make_curl_http_client, timeout, https_only};
      DesktopAnalytics analytics(std::move(s), clock_, pool, system_);
      for (const auto& [name, params] : events) analytics.track_event(name, params);
      // Kept in the fixture because analytics is gone by the time a test compares the id with the
      // uploaded body.
      client_id_ = analytics.snapshot().client_id;
    }  // the pool lets the uploads finish
    return ::testing::internal::GetCapturedStderr();
  }

  // Looks for the raw secret, its encoded form and the parameter's name; the name catches a query
  // that was cut only in part.
  static void expect_no_secret(const std::string& text) {
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(kEncodedSecret), std::string::npos) << text;
    EXPECT_EQ(text.find("api_secret"), std::string::npos) << text;
  }

  std::string client_id_;
};

TEST_F(AnalyticsUpload, OneRequestPerEventAndAnyStatusIsIgnored) {
  for (int status : {204, 400, 500}) {
    LocalHttpServer server(status);
    const std::string err =
        record(server.url("/mp/collect"), 10s, false,
               {{"screen_view", Json{{"screen_name", "history"}}}, {"tray_action", Json{{"action", "pause"}}}});
    // Neither a 400 or 500 nor a body that is not JSON may produce an error line.
    EXPECT_EQ(err, "") << status;
    auto received = server.wait_for(2);
    ASSERT_EQ(received.size(), 2u) << status;
    EXPECT_EQ(server.connections(), 2u);
    std::vector<std::string> names;
    for (const auto& r : received) {
      EXPECT_EQ(r.request_line,
                std::string("POST /mp/collect?measurement_id=G-LOCAL00001&api_secret=") + kEncodedSecret + " HTTP/1.1");
      EXPECT_EQ(r.content_type, "application/json");
      const Json body = Json::parse(r.body);
      EXPECT_EQ(r.body, body.dump());  // compact, keys in byte order
      EXPECT_EQ(body["client_id"], client_id_);
      ASSERT_EQ(body["events"].size(), 1u);
      names.push_back(body["events"][0]["name"]);
    }
    std::sort(names.begin(), names.end());  // uploads may arrive in any order
    EXPECT_EQ(names, (std::vector<std::string>{"screen_view", "tray_action"}));
  }
}

TEST_F(AnalyticsUpload, ClosedPortGivesOneFailureLine) {
  // Bound but not listening: connections are refused, and the port stays ours.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the kernel pick a free one; getsockname then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/mp/collect";

  const std::string err = record(endpoint, 10s, false, {{"app_open", Json::object()}});
  ::close(fd);
  EXPECT_TRUE(err.starts_with("[analytics] upload failed: ")) << err;
  // A single newline means the failure was reported once.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  expect_no_secret(err);
  // The event still counted.
  EXPECT_EQ(parse_state(slurp(state_file()))->active_days, 1u);
}

TEST_F(AnalyticsUpload, ServerThatNeverAnswersIsCutAtTheLimit) {
  LocalHttpServer server(204, /*silent=*/true);
  const auto started = std::chrono::steady_clock::now();
  const std::string err = record(server.url("/mp/collect"), 300ms, false, {{"app_open", Json::object()}});
  const auto took = std::chrono::steady_clock::now() - started;
  // The request did arrive, so the failure comes from waiting for the answer and not from
  // connecting.
  EXPECT_EQ(server.wait_for(1).size(), 1u);
  EXPECT_TRUE(err.starts_with("[analytics] upload failed: ")) << err;
  // Leaving out the first letter accepts both "Timeout" and "timeout".
  EXPECT_NE(err.find("imeout"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  expect_no_secret(err);
  // The limit is 300 ms; the wide margin keeps a slow machine from failing the test.
  EXPECT_LT(took, 20s);  // cut by the limit, not by the server
}

TEST_F(AnalyticsUpload, ShippedClientRefusesPlainHttp) {
  LocalHttpServer server(204);
  const std::string err = record(server.url("/mp/collect"), 10s, true, {{"app_open", Json::object()}});
  EXPECT_TRUE(err.starts_with("[analytics] upload failed: ")) << err;
  expect_no_secret(err);
  // The server is listening and would answer, so zero connections shows that the URL was refused
  // before any attempt to connect.
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(AnalyticsUpload, ClientErrorsCarryingTheUrlLoseItsQuery) {
  // This test uses the fixture's fake client and executor instead of record(), so that it can
  // choose the error texts.
  http_.error =
      "error sending request for url (https://collect.test/mp/collect?measurement_id=G-LOCAL00001"
      "&api_secret=" +
      std::string(kEncodedSecret) + ")";
  ::testing::internal::CaptureStderr();
  start().track_event("app_open", Json::object());
  executor_.run_ready();
  // Set after the first event has run: the second event has to fail while its client is built, a
  // different path with its own log line.
  http_.build_error = "cannot build for https://collect.test/mp/collect?measurement_id=G-LOCAL00001&api_secret=" +
                      std::string(kEncodedSecret);
  analytics_->track_event("app_open", Json::object());
  executor_.run_ready();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The query is cut from the question mark up to the closing parenthesis in the first line, and
  // up to the end of the text in the second.
  EXPECT_EQ(err,
            "[analytics] upload failed: error sending request for url (https://collect.test/mp/collect)\n"
            "[analytics] creating the HTTP client failed: cannot build for https://collect.test/mp/collect\n");
}

}  // namespace
}  // namespace zavo
