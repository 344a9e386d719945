#pragma once
// Google sign-in for the desktop: the OAuth 2.0 authorization-code flow for installed programs
// with PKCE. The authorization request opens in the user's browser, Google sends the browser
// back to a one-shot listener on 127.0.0.1, and the code is exchanged for an ID token, which
// `google_oauth_sign_in` answers to the pages. Nothing is stored, logged or retried.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ports/http_client.hpp"
#include "core/ports/url_opener.hpp"

namespace zavo {

// The bare rejection codes of `google_oauth_sign_in`.
inline constexpr std::string_view kGoogleUnavailable = "google_unavailable";
inline constexpr std::string_view kGoogleTimeout = "google_timeout";
inline constexpr std::string_view kGoogleCancelled = "google_cancelled";
inline constexpr std::string_view kGoogleNoCode = "google_no_code";
inline constexpr std::string_view kGoogleStateMismatch = "google_state_mismatch";
inline constexpr std::string_view kGoogleFailed = "google_failed";
inline constexpr std::string_view kGoogleNotConfigured = "google_not_configured";

inline constexpr std::string_view kGoogleAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kGoogleScope = "openid email profile";

// Test-only: loopback addresses ("http://127.0.0.1:PORT/...") of a fake authorization and token
// endpoint. Anything else in them is ignored, so the environment can never send a sign-in
// anywhere but Google or this machine.
inline constexpr const char* kGoogleTestAuthEnv = "ZAVO_TEST_GOOGLE_AUTH_URL";
inline constexpr const char* kGoogleTestTokenEnv = "ZAVO_TEST_GOOGLE_TOKEN_URL";

struct GoogleOAuthSettings {
  std::string client_id;
  std::string client_secret;
  std::string authorization_endpoint{kGoogleAuthorizationEndpoint};
  std::string token_endpoint{kGoogleTokenEndpoint};
  bool token_over_http = false;  // only for a loopback test endpoint
  std::chrono::milliseconds wait_deadline{300'000};
  std::chrono::milliseconds poll_interval{60};
  // A connection that sends no complete request line within this time is dropped unanswered
  // and the wait goes on.
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds token_timeout{20'000};
};

// Both parts of the registration are present.
bool google_oauth_configured(const GoogleOAuthSettings& settings);

// The registration set when the program was built (CMake cache: ZAVO_GOOGLE_OAUTH_CLIENT_ID and
// ZAVO_GOOGLE_OAUTH_CLIENT_SECRET); empty by default.
std::string_view google_oauth_built_client_id();
std::string_view google_oauth_built_client_secret();

// The build's registration, or (when both test variables hold loopback http addresses) the test
// endpoints with a fixed test registration that never carries the build's secret.
GoogleOAuthSettings google_oauth_settings(std::string_view built_client_id, std::string_view built_client_secret,
                                          const std::function<std::optional<std::string>(const char*)>& env);

// "http://127.0.0.1:PORT" or "http://127.0.0.1:PORT/..." with a decimal port.
bool is_loopback_http_url(std::string_view url);

// URL-safe Base64 without "=" of SHA-256(verifier).
std::string pkce_challenge(std::string_view verifier);

struct GoogleAuthorizationRequest {
  std::string redirect_uri;
  std::string code_verifier;
  std::string code_challenge;
  std::string state;
};
// Fresh verifier (two UUIDs), its challenge and the state (a third UUID) for `port`.
GoogleAuthorizationRequest new_google_authorization_request(int port);
std::string google_authorization_url(const GoogleOAuthSettings& settings, const GoogleAuthorizationRequest& request);

// The sentences of the page the browser shows when the sign-in returns to this program, in the
// program's language (the caller looks them up).
struct GoogleBrowserTexts {
  std::string done = "Signed in. You can close this page and return to Zavo.";
  std::string cancelled = "Sign-in canceled. You can close this page.";
  std::string failed = "Sign-in failed. Return to Zavo and try again.";
};

// What one browser visit carried.
struct GoogleCallbackVisit {
  std::optional<std::string> state;
  std::optional<std::string> code;
  bool error = false;
};
// Reads the request line (already known to be UTF-8).
GoogleCallbackVisit parse_google_callback_line(std::string_view line);
// The code, or kGoogleCancelled / kGoogleNoCode / kGoogleStateMismatch.
std::expected<std::string, std::string> decide_google_callback(const GoogleCallbackVisit& visit,
                                                               std::string_view expected_state);
// The whole HTTP answer to the browser for that outcome.
std::string google_callback_answer(const std::expected<std::string, std::string>& outcome,
                                   const GoogleBrowserTexts& texts = {});

// The wait for the browser on a non-blocking listening socket, which it closes before it
// returns. `stop` (may be null) ends the wait early with kGoogleUnavailable, `cancel` (may be
// null) with kGoogleCancelled.
std::expected<std::string, std::string> google_callback_page(int listener, std::string_view expected_state,
                                                             const GoogleOAuthSettings& settings,
                                                             const std::atomic<bool>* stop = nullptr,
                                                             const GoogleBrowserTexts& texts = {},
                                                             const std::atomic<bool>* cancel = nullptr);

// The token endpoint's form body.
std::string google_token_request_body(const GoogleOAuthSettings& settings, const GoogleAuthorizationRequest& request,
                                      std::string_view code);
// The "id_token" string of the token answer's body, or kGoogleFailed.
std::expected<std::string, std::string> google_id_token_from_body(std::string_view body);

// One attempt after another, each complete in itself. `shutdown` ends running waits.
class GoogleSignIn {
 public:
  GoogleSignIn(GoogleOAuthSettings settings, UrlOpener& opener, HttpClientFactory http);
  bool available() const { return google_oauth_configured(settings_); }
  // Blocks its thread until the attempt ends. The ID token, or one bare code; without a
  // registration kGoogleNotConfigured at once, before any browser opens.
  std::expected<std::string, std::string> sign_in(const GoogleBrowserTexts& texts = {});
  void shutdown() { stop_.store(true); }
  // Ends the attempt waiting for the browser (if any) with kGoogleCancelled; the listener closes.
  void cancel() { cancel_.store(true); }

 private:
  GoogleOAuthSettings settings_;
  UrlOpener& opener_;
  HttpClientFactory http_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
};

}  // namespace zavo
