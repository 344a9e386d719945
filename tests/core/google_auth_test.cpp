/*
 * Checks the Google sign-in of a desktop program: the helpers that read the callback line and
 * build URLs, request bodies and pages, then whole attempts. In an attempt sign_in hands a URL to
 * the opener; ScriptedBrowser takes the port and the state from it and connects to that loopback
 * port from its own thread. The code it sends goes on to FakeTokenEndpoint, which records the
 * request and gives a prepared reply. Tests join the browser's thread before they read what its
 * script wrote.
 */
#include "core/google_signin/google_auth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "core/analytics/curl_http_client.hpp"
#include "core/base/url.hpp"

namespace zavo {
namespace {

using namespace std::chrono_literals;

// ---- a browser and a token endpoint of the test -------------------------------------------

int connect_to(int port) {
  // Returns a connected loopback socket that the caller has to close, or -1. Tests also take the
  // -1 as proof that a port no longer listens.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `text` and reads until the listener closes the connection.
std::string visit(int fd, std::string_view text) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that would
  // end the test program. Empty text sends nothing, so the call then just waits for the other side
  // to close.
  if (!text.empty()) (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // 0 means the other side closed and a negative value an error; both end the loop with what has
  // arrived so far.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// Splits a query without decoding it, so values are compared as they were sent. For a body, which
// has no "?", callers put one in front. A key given twice keeps its last value.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  const auto q = url.find('?');
  std::string rest = url.substr(q + 1);
  // start can equal the size, after a trailing "&" or for an empty query, and then yields one
  // empty pair; the step to amp + 1 passes the end and stops the loop.
  for (std::size_t start = 0; start <= rest.size();) {
    auto amp = rest.find('&', start);
    if (amp == std::string::npos) amp = rest.size();
    const std::string pair = rest.substr(start, amp - start);
    const auto eq = pair.find('=');
    out[pair.substr(0, eq)] = pair.substr(eq + 1);
    start = amp + 1;
  }
  return out;
}

int port_of(const std::string& redirect_uri_encoded) {
  // Skips the encoded scheme and host and reads the digits behind them, so a redirect address on
  // port 54321 gives 54321.
  return std::stoi(redirect_uri_encoded.substr(std::string("http%3A%2F%2F127.0.0.1%3A").size()));
}

// Plays the browser: gets the authorization URL and runs `script` with the redirect port and the
// state on its own thread.
struct ScriptedBrowser final : UrlOpener {
  // Has to be set before sign_in, because open_url starts it at once and calling an empty function
  // throws.
  std::function<void(int port, const std::string& state)> script;
  // False plays a system that cannot open a browser: the URL is still recorded, but no thread
  // starts.
  bool accept = true;
  std::string opened;
  std::thread thread;
  bool open_url(const std::string& url) override {
    opened = url;
    if (!accept) return false;
    auto q = query_of(url);
    // port and state are copied because q ends with this call. The script runs on its own thread
    // so that open_url can return at once.
    thread = std::thread([this, port = port_of(q["redirect_uri"]), state = q["state"]] { script(port, state); });
    return true;
  }
  ~ScriptedBrowser() override {
    // Destroying a thread that is still joinable would end the program. After an earlier join in
    // the test this does nothing.
    if (thread.joinable()) thread.join();
  }
};

// The token endpoint as an in-process client: records what it was sent, answers `reply`.
struct FakeTokenEndpoint {
  std::expected<HttpResponse, HttpFailure> reply = HttpResponse{200, R"({"id_token":"header.payload.sig"})"};
  std::string url, content_type, body;
  HttpClientOptions options;
  int requests = 0;

  HttpClientFactory factory() {
    // The factory and its clients keep pointing at this object, so it has to outlive the
    // GoogleSignIn that uses them.
    return [this](const HttpClientOptions& o) -> std::expected<std::unique_ptr<HttpClient>, std::string> {
      options = o;
      return std::make_unique<Client>(*this);
    };
  }
  struct Client final : HttpClient {
    explicit Client(FakeTokenEndpoint& e) : e(e) {}
    std::expected<long, std::string> post(const std::string&, std::string_view, std::string_view) override {
      // The sign-in needs the body of the answer, so a call to this method comes back as an error.
      return std::unexpected(std::string("unused"));
    }
    std::expected<HttpResponse, HttpFailure> post_for_body(const std::string& url, std::string_view type,
                                                           std::string_view body) override {
      ++e.requests;
      e.url = url;
      e.content_type = type;
      e.body = body;
      return e.reply;
    }
    FakeTokenEndpoint& e;
  };
};

GoogleOAuthSettings test_settings() {
  GoogleOAuthSettings s;
  s.client_id = "508162943071-k2m9zq7wx4hb1tjr8ny6pdfa3ceuvl0g.apps.example";
  s.client_secret = "QTXYRZ-n3Xy9Ff3Zj6OuX1tHv1Cy4Mp6Zz0";
  s.authorization_endpoint = "https://auth.example/o/oauth2/v2/auth";
  s.token_endpoint = "https://token.example/token";
  // Tests that let a deadline run out shorten it first.
  s.wait_deadline = 20s;
  s.read_timeout = 5s;
  return s;
}

// One request line without headers or the closing blank line, which is enough for the listener to
// answer.
std::string get_line(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\n"; }

// ---- the pieces ---------------------------------------------------------------------------

TEST(GoogleAuth, CallbackLinesAreDecidedInTheirOrder) {
  const std::string s = "0f1e2d3c-4b5a-4697-8877-665544332211";
  struct Case {
    std::string line;
    std::string outcome;  // the code, or an error code
  };
  // The order is error, then state, then code. So an error wins over a matching state, a missing
  // state is a mismatch even when a code is there, and a missing code counts only with the right
  // state. A code that is present but empty is still taken as a code.
  const Case cases[] = {
      {get_line("/?state=" + s + "&code=4/abc"), "4/abc"},
      // An error pair beats a right state and a code, whatever its value.
      {get_line("/?state=" + s + "&code=4/abc&error=access_denied"), "google_cancelled"},
      {get_line("/?error&state=" + s), "google_cancelled"},
      {get_line("/?state=" + s), "google_no_code"},
      {get_line("/?state=" + s + "&code="), ""},
      {get_line("/?code=x"), "google_state_mismatch"},
      {get_line("/?state=0F1E2D3C-4b5a-4697-8877-665544332211&code=x"), "google_state_mismatch"},
      // Percent escapes in values decode (either case of hex); "+" stays "+".
      {get_line("/?state=0f1e2d3c%2D4b5a-4697-8877-665544332211&code=a%2fb+c"), "a/b+c"},
      {get_line("/?state=" + s + "&code=%zz%4"), "%zz%4"},
      // A key written with an escape is not recognised.
      {get_line("/?st%61te=" + s + "&code=x"), "google_state_mismatch"},
      // The last state wins, and so does the last code.
      {get_line("/?state=wrong&state=" + s + "&code=1&code=2"), "2"},
      {get_line("/?state=" + s + "&state=wrong&code=1"), "google_state_mismatch"},
      // A decoded value that is not UTF-8 is taken as written.
      {get_line("/?state=" + s + "&code=%FF"), "%FF"},
      // Requests without a query: a page icon, a bare "GET", nothing.
      {get_line("/favicon.ico"), "google_state_mismatch"},
      {"GET\r\n", "google_state_mismatch"},
      {"", "google_state_mismatch"},
      // Unicode white space separates the pieces of the line too.
      {"GET\u3000/?state=" + s + "&code=z\u00a0HTTP/1.1\n", "z"},
  };
  for (const auto& c : cases) {
    auto outcome = decide_google_callback(parse_google_callback_line(c.line), s);
    EXPECT_EQ(outcome ? *outcome : outcome.error(), c.outcome) << c.line;
  }
}

TEST(GoogleAuth, PkceAndAuthorizationUrl) {
  // A 72-character verifier of the program's form; the challenge as computed independently.
  EXPECT_EQ(pkce_challenge("0f1e2d3c-4b5a-4697-8877-6655443322110f1e2d3c-4b5a-4697-8877-665544332211"),
            "Nbv31hofZD7UnYZo11saj4OnFDZXjGWQk5TyWK2-Esk");
  // Letters, digits and - . _ ~ stay. A space becomes %20 rather than "+", and é is two bytes in
  // UTF-8, so it gives two escapes.
  EXPECT_EQ(percent_encode("aZ09-._~ /:?&=+%é"), "aZ09-._~%20%2F%3A%3F%26%3D%2B%25%C3%A9");

  const auto request = new_google_authorization_request(54321);
  EXPECT_EQ(request.redirect_uri, "http://127.0.0.1:54321");
  // Two random version 4 UUIDs of 36 characters make 72, inside the 43 to 128 that PKCE allows.
  EXPECT_TRUE(std::regex_match(request.code_verifier,
                               std::regex("([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}){2}")));
  EXPECT_TRUE(std::regex_match(request.state,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(request.code_challenge, pkce_challenge(request.code_verifier));
  // SHA-256 gives 32 bytes, which are 43 characters in base64url without padding.
  EXPECT_EQ(request.code_challenge.size(), 43u);
  // The state travels in the URL while the verifier is held back until the exchange, so the state
  // must not give away its first half.
  EXPECT_NE(request.state, request.code_verifier.substr(0, 36));

  const auto s = test_settings();
  EXPECT_EQ(google_authorization_url(s, request),
            "https://auth.example/o/oauth2/v2/auth?client_id=508162943071-k2m9zq7wx4hb1tjr8ny6pdfa3ceuvl0g.apps.example"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A54321&response_type=code&scope=openid%20email%20profile"
            "&code_challenge=" +
                request.code_challenge + "&code_challenge_method=S256&state=" + request.state +
                "&prompt=select_account");
  // The "+" in the code has to become %2B, since a form decoder reads a bare "+" as a space. The
  // redirect address is the one from the authorization URL, and the verifier now takes the place
  // of its challenge.
  EXPECT_EQ(google_token_request_body(s, request, "4/0A+b c"),
            "client_id=508162943071-k2m9zq7wx4hb1tjr8ny6pdfa3ceuvl0g.apps.example"
            "&client_secret=QTXYRZ-n3Xy9Ff3Zj6OuX1tHv1Cy4Mp6Zz0&code=4%2F0A%2Bb%20c&code_verifier=" +
                request.code_verifier + "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A54321");
}

TEST(GoogleAuth, AnswersToTheBrowserAreByteExactInTheGivenLanguage) {
  const auto answer = [](std::string_view status, std::string_view sentence) {
    // Content-Length counts bytes, as body.size() does; for text beyond ASCII that is more than
    // the number of characters.
    const std::string body =
        "<!doctype html><meta charset=\"utf-8\"><title>Zavo</title><p>" + std::string(sentence) + "</p>";
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  const GoogleBrowserTexts german{"Angemeldet.", "Anmeldung abgebrochen.", "Anmeldung fehlgeschlagen."};
  EXPECT_EQ(google_callback_answer(std::string("code"), german), answer("200 OK", "Angemeldet."));
  // Cancelling still gets 200, with its own sentence; a missing code or a wrong state gets 400.
  EXPECT_EQ(google_callback_answer(std::unexpected(std::string("google_cancelled")), german),
            answer("200 OK", "Anmeldung abgebrochen."));
  for (const char* code : {"google_no_code", "google_state_mismatch"}) {
    EXPECT_EQ(google_callback_answer(std::unexpected(std::string(code)), german),
              answer("400 Bad Request", "Anmeldung fehlgeschlagen."));
  }
  // Without texts the page is English; a sentence is never read as markup.
  EXPECT_EQ(google_callback_answer(std::string("code")),
            answer("200 OK", "Signed in. You can close this page and return to Zavo."));
  EXPECT_EQ(google_callback_answer(std::string("code"), {"<b>&\"</b>", "", ""}),
            answer("200 OK", "&lt;b&gt;&amp;&quot;&lt;/b&gt;"));
}

TEST(GoogleAuth, TokenAnswerBodies) {
  // Success needs a JSON object whose id_token is a string. An error object, a number, an array,
  // text that is not JSON and an empty body end in the same google_failed.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id_token":"a.b.c","access_token":"x"})", "a.b.c"},
      {R"({"error":"invalid_grant"})", "google_failed"},
      {R"({"id_token":42})", "google_failed"},
      {R"(["id_token"])", "google_failed"},
      {"<html>bad gateway</html>", "google_failed"},
      {"", "google_failed"},
  };
  for (const auto& [body, expected] : cases) {
    auto token = google_id_token_from_body(body);
    EXPECT_EQ(token ? *token : token.error(), expected) << body;
  }
}

TEST(GoogleAuth, TestEndpointsOnlyOnLoopback) {
  // The port must be given and lie from 1 to 65535, while the path may be absent.
  for (std::string_view url :
       {"http://127.0.0.1:8080", "http://127.0.0.1:1/o/oauth2/v2/auth", "http://127.0.0.1:65535/token"}) {
    EXPECT_TRUE(is_loopback_http_url(url)) << url;
  }
  // The host has to be the numeric loopback address and nothing more: a longer name that begins
  // with it, or the address placed before an "@", leads to another host. Ports 0 and 65536 are
  // just outside the range, and a space or a query is refused too.
  for (std::string_view url :
       {"https://127.0.0.1:8080/", "http://127.0.0.1.evil.example:80/", "http://127.0.0.1:80@evil.example/",
        "http://127.0.0.1:0/", "http://127.0.0.1:65536/", "http://127.0.0.1/", "http://localhost:80/",
        "http://10.0.0.1:80/", "http://127.0.0.1:80/a b", "http://127.0.0.1:80/x?y"}) {
    EXPECT_FALSE(is_loopback_http_url(url)) << url;
  }
  std::map<std::string, std::string> env;
  // Reads the map by reference, so later changes to env take effect and the environment of the
  // process is not touched.
  auto reader = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  // Built registration, Google's endpoints; empty means unavailable.
  auto built = google_oauth_settings("id", "secret", reader);
  EXPECT_TRUE(google_oauth_configured(built));
  EXPECT_EQ(built.token_endpoint, "https://oauth2.googleapis.com/token");
  EXPECT_FALSE(built.token_over_http);
  EXPECT_FALSE(google_oauth_configured(google_oauth_settings("", "", reader)));
  EXPECT_FALSE(google_oauth_configured(google_oauth_settings("id", "", reader)));

  // A test endpoint elsewhere than this machine is ignored.
  env = {{kGoogleTestAuthEnv, "http://127.0.0.1:9000/auth"}, {kGoogleTestTokenEnv, "https://evil.example/token"}};
  // The first address is on loopback but the second is not, and that is enough to keep the built
  // token endpoint and secret.
  auto steered = google_oauth_settings("id", "secret", reader);
  EXPECT_EQ(steered.token_endpoint, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(steered.client_secret, "secret");

  // Both on loopback: the test registration, never the build's secret.
  env[kGoogleTestTokenEnv] = "http://127.0.0.1:9001/token";
  // With both on loopback, sign-in is available even without a built registration.
  auto test = google_oauth_settings("", "", reader);
  EXPECT_TRUE(google_oauth_configured(test));
  EXPECT_EQ(test.authorization_endpoint, "http://127.0.0.1:9000/auth");
  EXPECT_EQ(test.token_endpoint, "http://127.0.0.1:9001/token");
  EXPECT_TRUE(test.token_over_http);
  EXPECT_NE(google_oauth_settings("id", "secret", reader).client_secret, "secret");
}

// ---- whole attempts -----------------------------------------------------------------------

TEST(GoogleAuthSignIn, CodeIsExchangedForTheIdToken) {
  FakeTokenEndpoint token;
  token.reply = HttpResponse{400, R"({"id_token":"eyJ.hdr.sig","error":"ignored"})"};
  ScriptedBrowser browser;
  std::string page;
  browser.script = [&](int port, const std::string& state) {
    // The code arrives as 4%2F0Axy, is decoded to 4/0Axy and encoded again for the token request,
    // which is why the same text is expected there. The extra scope pair does no harm.
    page = visit(connect_to(port), get_line("/?state=" + state + "&code=4%2F0Axy&scope=email"));
  };
  GoogleSignIn signin(test_settings(), browser, token.factory());
  auto id = signin.sign_in();
  // Joined before the first ASSERT: page is declared after browser and so destroyed first, and an
  // early return could leave the script writing to it.
  browser.thread.join();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "eyJ.hdr.sig");  // the status is not looked at
  EXPECT_THAT(page, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(page, testing::HasSubstr("Signed in."));
  EXPECT_EQ(token.url, "https://token.example/token");
  EXPECT_EQ(token.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(token.options.total_timeout, 20s);
  EXPECT_TRUE(token.options.https_only);
  auto sent = query_of("?" + token.body);
  EXPECT_EQ(sent["code"], "4%2F0Axy");
  EXPECT_EQ(sent["grant_type"], "authorization_code");
  // Ties the two requests together: the verifier in the second must hash to the challenge in the
  // first.
  EXPECT_EQ(pkce_challenge(sent["code_verifier"]), query_of(browser.opened)["code_challenge"]);
}

TEST(GoogleAuthSignIn, FirstConnectionDecidesAndThePortCloses) {
  struct Case {
    std::string name;
    // A function, because the state is not known until the URL has been opened.
    std::function<std::string(const std::string& state)> line;
    std::string outcome;
    std::string status;  // "" for no answer
  };
  const Case cases[] = {
      {"favicon first", [](const std::string&) { return get_line("/favicon.ico"); }, "google_state_mismatch",
       "400 Bad Request"},
      {"cancelled", [](const std::string& s) { return get_line("/?error=access_denied&state=" + s + "&code=c"); },
       "google_cancelled", "200 OK"},
      {"no code", [](const std::string& s) { return get_line("/?state=" + s); }, "google_no_code", "400 Bad Request"},
      {"not utf-8", [](const std::string&) { return std::string("GET /?\xff\xfe HTTP/1.1\r\n"); }, "google_unavailable",
       ""},
  };
  for (const auto& c : cases) {
    FakeTokenEndpoint token;
    ScriptedBrowser browser;
    std::string page;
    bool later_refused = false;
    browser.script = [&](int port, const std::string& state) {
      page = visit(connect_to(port), c.line(state));
      // visit returns when the first connection closes, so by then the listening port must be
      // closed already and a second connection is refused.
      const int again = connect_to(port);
      later_refused = again < 0;
      if (again >= 0) ::close(again);
    };
    GoogleSignIn signin(test_settings(), browser, token.factory());
    auto id = signin.sign_in();
    browser.thread.join();
    ASSERT_FALSE(id) << c.name;
    EXPECT_EQ(id.error(), c.outcome) << c.name;
    // None of these outcomes yields a code, so the token endpoint must not be asked.
    EXPECT_EQ(token.requests, 0) << c.name;
    EXPECT_TRUE(later_refused) << c.name;
    if (c.status.empty()) {
      EXPECT_EQ(page, "") << c.name;
    } else {
      EXPECT_THAT(page, testing::StartsWith("HTTP/1.1 " + c.status + "\r\n")) << c.name;
    }
  }
}

TEST(GoogleAuthSignIn, SilentConnectionsDoNotDecide) {
  FakeTokenEndpoint token;
  ScriptedBrowser browser;
  std::string page, dropped;
  browser.script = [&](int port, const std::string& state) {
    // A connection that stays silent (kept open while the callback arrives), one that closes
    // without a byte, and one that is dropped after its read time.
    const int idle = connect_to(port);
    ::close(connect_to(port));
    const int slow = connect_to(port);
    dropped = visit(slow, "");  // returns once the listener gives up on it
    page = visit(connect_to(port), get_line("/?code=ok&state=" + state));
    ::close(idle);
  };
  auto settings = test_settings();
  // Short, because the script waits until the silent connection has been dropped for taking this
  // long.
  settings.read_timeout = 300ms;
  GoogleSignIn signin(settings, browser, token.factory());
  auto id = signin.sign_in();
  browser.thread.join();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(dropped, "");
  EXPECT_THAT(page, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(query_of("?" + token.body)["code"], "ok");
}

TEST(GoogleAuthSignIn, EndlessLineIsDroppedAndTheWaitGoesOn) {
  FakeTokenEndpoint token;
  ScriptedBrowser browser;
  std::string page;
  browser.script = [&](int port, const std::string& state) {
    const int fd = connect_to(port);
    // 9000 bytes without a line end, so the request line is not complete.
    const std::string junk(9000, 'a');
    (void)::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    // Waits for the listener to drop this connection; the next one still belongs to the same
    // attempt.
    visit(fd, "");
    page = visit(connect_to(port), get_line("/?code=ok&state=" + state));
  };
  GoogleSignIn signin(test_settings(), browser, token.factory());
  auto id = signin.sign_in();
  browser.thread.join();
  ASSERT_TRUE(id) << id.error();
  EXPECT_THAT(page, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST(GoogleAuthSignIn, NoBrowserTimesOutAndClosesThePort) {
  FakeTokenEndpoint token;
  ScriptedBrowser browser;
  int port = 0;
  // Notes the port and does not connect, as if the user left the page alone.
  browser.script = [&](int p, const std::string&) { port = p; };
  auto settings = test_settings();
  settings.wait_deadline = 300ms;
  GoogleSignIn signin(settings, browser, token.factory());
  auto id = signin.sign_in();
  browser.thread.join();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "google_timeout");
  // An attempt that has given up must not leave its port listening.
  EXPECT_LT(connect_to(port), 0);
}

TEST(GoogleAuthSignIn, OpenerRefusalAndShutdown) {
  FakeTokenEndpoint token;
  ScriptedBrowser browser;
  browser.accept = false;
  GoogleSignIn refused(test_settings(), browser, token.factory());
  EXPECT_EQ(refused.sign_in().error(), "google_unavailable");

  ScriptedBrowser idle;
  idle.script = [](int, const std::string&) {};
  GoogleSignIn stopping(test_settings(), idle, token.factory());
  // sign_in blocks this thread, so the shutdown has to come from another. The 200 ms give the
  // attempt time to reach its wait first.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stopping.shutdown();
  });
  EXPECT_EQ(stopping.sign_in().error(), "google_unavailable");
  stopper.join();
}

TEST(GoogleAuthSignIn, WithoutARegistrationNoBrowserOpens) {
  FakeTokenEndpoint token;
  ScriptedBrowser browser;
  auto settings = test_settings();
  settings.client_id.clear();
  GoogleSignIn signin(settings, browser, token.factory());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(signin.sign_in().error(), "google_not_configured");
  // Refused before any wait for the browser's answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, settings.wait_deadline);
  EXPECT_TRUE(browser.opened.empty());
  EXPECT_EQ(token.requests, 0);
}

TEST(GoogleAuthSignIn, CancelEndsTheWaitAndClosesThePort) {
  FakeTokenEndpoint token;
  // The user leaves the browser page unfinished and presses Cancel in the program.
  ScriptedBrowser idle;
  int port = 0;
  // Built before the script is set, because the script calls cancel on it from the browser's
  // thread while sign_in waits here.
  GoogleSignIn signin(test_settings(), idle, token.factory());
  idle.script = [&](int p, const std::string&) {
    port = p;
    signin.cancel();
  };
  EXPECT_EQ(signin.sign_in().error(), "google_cancelled");
  idle.thread.join();
  EXPECT_LT(connect_to(port), 0);
  EXPECT_EQ(token.requests, 0);

  // The next attempt is not cancelled by the earlier one.
  ScriptedBrowser browser;
  browser.script = [&](int p, const std::string& state) {
    visit(connect_to(p), get_line("/?state=" + state + "&code=again"));
  };
  GoogleSignIn next(test_settings(), browser, token.factory());
  // A cancel with no attempt running must not carry over into the sign_in that follows.
  next.cancel();
  EXPECT_EQ(next.sign_in().value(), "header.payload.sig");
}

TEST(GoogleAuthSignIn, TokenRequestFailures) {
  // The flag in HttpFailure makes the difference: false ends in google_unavailable, true in
  // google_failed. An answer without a usable token is google_failed too.
  const std::pair<std::expected<HttpResponse, HttpFailure>, std::string> cases[] = {
      {std::unexpected(HttpFailure{"Couldn't connect to server", false}), "google_unavailable"},
      {std::unexpected(HttpFailure{"Operation timed out", true}), "google_failed"},
      {HttpResponse{200, R"({"access_token":"x"})"}, "google_failed"},
      {HttpResponse{200, "not json"}, "google_failed"},
  };
  for (const auto& [reply, expected] : cases) {
    FakeTokenEndpoint token;
    token.reply = reply;
    ScriptedBrowser browser;
    std::string page;
    browser.script = [&](int port, const std::string& state) {
      page = visit(connect_to(port), get_line("/?state=" + state + "&code="));
    };
    GoogleSignIn signin(test_settings(), browser, token.factory());
    auto id = signin.sign_in();
    browser.thread.join();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), expected);
    // The browser was told of success before the exchange; the empty code was sent.
    EXPECT_THAT(page, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(token.body, testing::HasSubstr("&code=&"));
  }
}

// The real HTTP client against a token endpoint on this machine.
TEST(GoogleAuthSignIn, CurlClientReadsTheTokenAnswer) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is still 0, so the system picks a free one, and getsockname reads back
  // which.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string request;
  std::thread endpoint([&] {
    const int fd = ::accept(server, nullptr, nullptr);
    char buffer[4096];
    // redirect_uri is the last field of the body, so once its name is seen nearly the whole
    // request is in. Answering after the headers alone could close the connection on unread data.
    while (request.find("redirect_uri=") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string body = R"({"id_token":"from.curl.sig"})";
    // A 401 that carries a token: the real client must hand over the body in spite of the status.
    const std::string answer = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
  });

  auto settings = test_settings();
  settings.token_endpoint = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/token";
  // The token request otherwise demands HTTPS, and this endpoint speaks plain HTTP.
  settings.token_over_http = true;
  ScriptedBrowser browser;
  browser.script = [&](int port, const std::string& state) {
    visit(connect_to(port), get_line("/?state=" + state + "&code=c1"));
  };
  GoogleSignIn signin(settings, browser, [](const HttpClientOptions& o) { return make_curl_http_client(o); });
  auto id = signin.sign_in();
  // The thread writes request, so it has to end before the checks read it.
  endpoint.join();
  ::close(server);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "from.curl.sig");
  EXPECT_THAT(request, testing::StartsWith("POST /token HTTP/1.1\r\n"));
  EXPECT_THAT(request, testing::HasSubstr("Content-Type: application/x-www-form-urlencoded\r\n"));
  EXPECT_THAT(request, testing::HasSubstr("&code=c1&code_verifier="));
}

}  // namespace
}  // namespace zavo
