/*
 * Signs a user in with Google through the system browser and returns the ID token. sign_in opens a
 * listener on a loopback port, sends the browser to the authorization page with that port as the
 * redirect target, and waits in google_callback_page for the request that comes back. One
 * GoogleAuthorizationRequest ties the steps together: its state must return in the callback, and
 * its verifier and redirect address go into the token request that exchanges the code. Each
 * failure is reported as one of the kGoogle texts, and the stop and cancel flags are read while
 * waiting for the browser.
 */
#include "core/google_signin/google_auth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/random.hpp"
#include "core/base/url.hpp"
#include "core/base/utf8.hpp"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes a connection may send before its first line feed; kMaxOpenConnections bounds how many such
// buffers exist at once.
constexpr std::size_t kRequestLineLimit = 8192;
constexpr std::size_t kMaxOpenConnections = 16;

constexpr std::string_view kPageHead = "<!doctype html><meta charset=\"utf-8\"><title>Zavo</title><p>";
constexpr std::string_view kPageTail = "</p>";

// Text placed in the page as characters, never as markup.
std::string html_text(std::string_view text) {
  // Works byte by byte, which leaves UTF-8 whole because the replaced characters are all ASCII:
  // "a<b" becomes "a&lt;b".
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The test registration used with loopback test endpoints.
constexpr std::string_view kTestClientId = "zavo-loopback-test-client";
constexpr std::string_view kTestClientSecret = "zavo-loopback-test-secret";

// Returns -1 for a character that is no hex digit, which percent_decode uses to leave a malformed
// escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%2Fb" to "a/b": 2 * 16 + 15 is 47, the slash. A broken or cut-off escape stays as
// written, and so does "+". When the decoded bytes are not valid UTF-8 the raw value is returned
// instead, so the result of a valid input is valid too.
std::string percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const int hi = hex_value(value[i + 1]);
      const int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Two steps here and one from the loop move past the three characters of the escape.
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  if (!is_valid_utf8(out)) return std::string(value);
  return out;
}

// Not the same set as is_page_space in the statistics export: U+0085 is included here and U+FEFF
// is not.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The pieces are views into `line` and are valid only as long as its text is. Runs of white space
// give no empty pieces, and the closing CR LF disappears as white space.
std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t at = i;
    // The line is UTF-8 already; a stray byte would count as part of a piece.
    const auto code_point = decode_utf8(line, i);
    // The index is moved by hand for a byte that does not decode, so that the loop goes on.
    if (!code_point) ++i;
    const bool space = code_point && is_unicode_space(*code_point);
    if (space) {
      if (start != std::string_view::npos) pieces.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(line.substr(start));
  return pieces;
}

// Sets the descriptor to -1, so closing twice does nothing and cannot hit a number the system has
// given out again.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL matters because a browser
    // that has already hung up would otherwise raise SIGPIPE, which ends the process by default.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed answer does not change the outcome
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One accepted connection waiting for its request line.
struct Pending {
  // Owned by the entry but not closed by a destructor: whoever removes an entry from the list has
  // to close it first.
  int fd = -1;
  // Time of the accept. It is not renewed when bytes arrive, so sending slowly does not extend the
  // read timeout.
  Clock::time_point since;
  std::string received;
};

}  // namespace

std::string_view google_oauth_built_client_id() { return ZAVO_GOOGLE_OAUTH_CLIENT_ID_DEFAULT; }
std::string_view google_oauth_built_client_secret() { return ZAVO_GOOGLE_OAUTH_CLIENT_SECRET_DEFAULT; }

bool google_oauth_configured(const GoogleOAuthSettings& settings) {
  return !settings.client_id.empty() && !settings.client_secret.empty();
}

bool is_loopback_http_url(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return false;
  std::string_view rest = url.substr(prefix.size());
  const std::size_t end = rest.find('/');
  const std::string_view port = rest.substr(0, end);
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  // from_chars stops at the first character that is no digit, so the end pointer is compared too;
  // otherwise "80a" would pass as 80.
  const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) return false;
  const std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Refusing "?" also keeps google_authorization_url right, which appends its own query to the
  // endpoint.
  for (char c : path) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '#' || c == '?' || c == '\\' || c == '@') return false;
  }
  return true;
}

GoogleOAuthSettings google_oauth_settings(std::string_view built_client_id, std::string_view built_client_secret,
                                          const std::function<std::optional<std::string>(const char*)>& env) {
  GoogleOAuthSettings settings;
  const auto auth = env(kGoogleTestAuthEnv);
  const auto token = env(kGoogleTestTokenEnv);
  // Both endpoints must be given and valid. With only one of them the built-in registration is
  // used, so test and real endpoints are never mixed.
  if (auth && token && is_loopback_http_url(*auth) && is_loopback_http_url(*token)) {
    settings.client_id = kTestClientId;
    settings.client_secret = kTestClientSecret;
    settings.authorization_endpoint = *auth;
    settings.token_endpoint = *token;
    settings.token_over_http = true;
    return settings;
  }
  settings.client_id = built_client_id;
  settings.client_secret = built_client_secret;
  return settings;
}

// Hashes the verifier and encodes the raw digest bytes, not their hex text, as the S256 method
// named in the authorization URL requires.
std::string pkce_challenge(std::string_view verifier) {
  const Sha256Digest digest = sha256(verifier);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Creates the values of one attempt. The same object has to serve for the URL, the callback check
// and the token request, since a new one would have a different verifier and state.
GoogleAuthorizationRequest new_google_authorization_request(int port) {
  GoogleAuthorizationRequest request;
  request.redirect_uri = "http://127.0.0.1:" + std::to_string(port);
  // PKCE asks for at least 43 characters, more than the 36 of a single UUID in its usual text
  // form, so two are joined.
  request.code_verifier = uuid_v4() + uuid_v4();
  request.code_challenge = pkce_challenge(request.code_verifier);
  request.state = uuid_v4();
  return request;
}

std::string google_authorization_url(const GoogleOAuthSettings& settings, const GoogleAuthorizationRequest& request) {
  // The query starts with "?" right away, so the endpoint must not carry a query of its own.
  std::string url = settings.authorization_endpoint;
  url += "?client_id=" + percent_encode(settings.client_id);
  url += "&redirect_uri=" + percent_encode(request.redirect_uri);
  url += "&response_type=code";
  url += "&scope=" + percent_encode(kGoogleScope);
  url += "&code_challenge=" + percent_encode(request.code_challenge);
  url += "&code_challenge_method=S256";
  url += "&state=" + percent_encode(request.state);
  url += "&prompt=select_account";
  return url;
}

// From "GET /?state=s1&code=a%2Fb HTTP/1.1" the second piece is the target, which gives state "s1"
// and code "a/b". Method and path are not looked at. A line without a query gives an empty visit,
// which decide_google_callback turns into a state mismatch.
GoogleCallbackVisit parse_google_callback_line(std::string_view line) {
  GoogleCallbackVisit visit;
  const auto pieces = split_white_space(line);
  const std::string_view target = pieces.size() >= 2 ? pieces[1] : std::string_view();
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return visit;
  std::string_view query = target.substr(mark + 1);
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    // A key without "=" is present with an empty value, which differs from a key that is absent.
    // When a key is repeated, the last one counts.
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (key == "state") {
      visit.state = percent_decode(raw);
    } else if (key == "code") {
      visit.code = percent_decode(raw);
    } else if (key == "error") {
      // Only the presence of the key counts; its value is not read.
      visit.error = true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return visit;
}

// A code is handed out only together with the expected state. A matching state without a code has
// its own error, and a missing state is treated like a wrong one.
std::expected<std::string, std::string> decide_google_callback(const GoogleCallbackVisit& visit,
                                                               std::string_view expected_state) {
  if (visit.error) return std::unexpected(std::string(kGoogleCancelled));
  if (visit.state && *visit.state == expected_state) {
    if (visit.code) return *visit.code;
    return std::unexpected(std::string(kGoogleNoCode));
  }
  return std::unexpected(std::string(kGoogleStateMismatch));
}

std::string google_callback_answer(const std::expected<std::string, std::string>& outcome,
                                   const GoogleBrowserTexts& texts) {
  std::string_view status = "200 OK";
  std::string_view sentence = texts.done;
  if (!outcome) {
    // Cancelling is a normal end for the user, so it keeps the 200 status; the other errors answer
    // with 400.
    if (outcome.error() == kGoogleCancelled) {
      sentence = texts.cancelled;
    } else {
      status = "400 Bad Request";
      sentence = texts.failed;
    }
  }
  // Built before the headers because Content-Length needs its size in bytes after escaping.
  const std::string body = std::string(kPageHead) + html_text(sentence) + std::string(kPageTail);
  std::string text = "HTTP/1.1 ";
  text += status;
  text += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  text += std::to_string(body.size());
  text += "\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

// Takes over the listener and closes it on every return through `finish`, so the caller must not
// close it again. The listener has to be non-blocking, because the accept loop runs until no
// connection is left.
std::expected<std::string, std::string> google_callback_page(int listener, std::string_view expected_state,
                                                             const GoogleOAuthSettings& settings,
                                                             const std::atomic<bool>* stop,
                                                             const GoogleBrowserTexts& texts,
                                                             const std::atomic<bool>* cancel) {
  const auto deadline = Clock::now() + settings.wait_deadline;
  std::vector<Pending> pending;
  // The listener closes before the connections, so a browser that saw its answer end finds the
  // port already closed.
  auto finish = [&](std::expected<std::string, std::string> outcome) {
    close_fd(listener);
    for (auto& p : pending) close_fd(p.fd);
    return outcome;
  };

  for (;;) {
    // Both flags are looked at once per round, so a stop or cancel may take up to one poll
    // interval to be noticed.
    if (stop && stop->load()) return finish(std::unexpected(std::string(kGoogleUnavailable)));
    if (cancel && cancel->load()) return finish(std::unexpected(std::string(kGoogleCancelled)));
    const auto now = Clock::now();
    // Connections that sent no request line in time are dropped; they decide nothing.
    std::erase_if(pending, [&](Pending& p) {
      if (now - p.since <= settings.read_timeout) return false;
      close_fd(p.fd);
      return true;
    });
    // After the deadline no new connections are taken, but those already open keep their read
    // timeout. A browser that connected at the last moment can still finish, and the wait ends
    // once the list is empty.
    const bool accepting = now <= deadline;
    if (!accepting && pending.empty()) return finish(std::unexpected(std::string(kGoogleTimeout)));

    std::vector<pollfd> fds;
    if (accepting) fds.push_back(pollfd{listener, POLLIN, 0});
    for (const auto& p : pending) fds.push_back(pollfd{p.fd, POLLIN, 0});
    // The timeout makes the loop come round even when nothing arrives, which the flags, the
    // deadline and the dropping of idle connections depend on.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(settings.poll_interval.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return finish(std::unexpected(std::string(kGoogleUnavailable)));
    }

    if (accepting) {
      for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          // These errors end only this round of accepting; connections still queued make the next
          // poll return at once.
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
          return finish(std::unexpected(std::string(kGoogleUnavailable)));
        }
        // A surplus connection is accepted and closed. Left in the queue, it would keep the
        // listener readable and make each poll return immediately.
        if (pending.size() >= kMaxOpenConnections) {
          ::close(fd);
          continue;
        }
        pending.push_back(Pending{fd, Clock::now(), {}});
      }
    }

    // Every connection is read, whatever poll reported: the sockets are non-blocking, so one
    // without data just gives EAGAIN. This also covers those accepted a moment ago.
    for (std::size_t i = 0; i < pending.size();) {
      Pending& p = pending[i];
      char buffer[2048];
      bool drop = false;
      std::optional<std::string> line;
      for (;;) {
        const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          p.received.append(buffer, static_cast<std::size_t>(n));
          const std::size_t lf = p.received.find('\n');
          // Bytes gather across reads, so a line may come in pieces. Only the first line is used;
          // headers after it are ignored.
          if (lf != std::string::npos && lf < kRequestLineLimit) {
            line = p.received.substr(0, lf + 1);
            break;
          }
          if (p.received.size() >= kRequestLineLimit) {
            drop = true;  // an endless line decides nothing
            break;
          }
          continue;
        }
        if (n == 0) {
          // The end of the stream ends the line; a connection that sent nothing is dropped.
          if (p.received.empty())
            drop = true;
          else
            line = p.received;
          break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        drop = true;
        break;
      }
      if (line) {
        // The first complete line settles the wait, whichever connection sent it. One that is not
        // UTF-8 ends it without an answer.
        if (!is_valid_utf8(*line)) return finish(std::unexpected(std::string(kGoogleUnavailable)));
        auto outcome = decide_google_callback(parse_google_callback_line(*line), expected_state);
        // The answer has to go out before `finish`, which closes this connection along with the
        // others.
        write_all(p.fd, google_callback_answer(outcome, texts));
        return finish(std::move(outcome));
      }
      if (drop) {
        close_fd(p.fd);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        // The index stays, because erasing moved the next connection into this place.
        continue;
      }
      ++i;
    }
  }
}

std::string google_token_request_body(const GoogleOAuthSettings& settings, const GoogleAuthorizationRequest& request,
                                      std::string_view code) {
  std::string body = "client_id=" + percent_encode(settings.client_id);
  body += "&client_secret=" + percent_encode(settings.client_secret);
  body += "&code=" + percent_encode(code);
  body += "&code_verifier=" + percent_encode(request.code_verifier);
  body += "&grant_type=authorization_code";
  // The token endpoint compares this with the address from the authorization step, so it comes
  // from the same request and includes the same port.
  body += "&redirect_uri=" + percent_encode(request.redirect_uri);
  return body;
}

std::expected<std::string, std::string> google_id_token_from_body(std::string_view body) {
  // With exceptions turned off, a body that is not JSON comes back as a discarded value instead of
  // throwing.
  const Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::unexpected(std::string(kGoogleFailed));
  const auto it = answer.find("id_token");
  if (it == answer.end() || !it->is_string()) return std::unexpected(std::string(kGoogleFailed));
  return it->get<std::string>();
}

GoogleSignIn::GoogleSignIn(GoogleOAuthSettings settings, UrlOpener& opener, HttpClientFactory http)
    : settings_(std::move(settings)), opener_(opener), http_(std::move(http)) {}

std::expected<std::string, std::string> GoogleSignIn::sign_in(const GoogleBrowserTexts& texts) {
  const auto unavailable = [] { return std::unexpected(std::string(kGoogleUnavailable)); };
  if (!available()) return std::unexpected(std::string(kGoogleNotConfigured));
  // A cancel belongs to the attempt it was given for.
  cancel_.store(false);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return unavailable();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below writes the real one back into
  // `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const int flags = ::fcntl(listener, F_GETFL);
  // The order matters: getsockname knows the port only after bind, and the socket must be
  // listening before its port goes into the redirect address. The first step that fails skips the
  // rest.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close_fd(listener);
    return unavailable();
  }
  const GoogleAuthorizationRequest request = new_google_authorization_request(ntohs(address.sin_port));
  // The listener is already open here, so even an immediate redirect finds a port that takes
  // connections.
  if (!opener_.open_url(google_authorization_url(settings_, request))) {
    close_fd(listener);
    return unavailable();
  }
  // From here on the listener belongs to google_callback_page. Unlike cancel_, stop_ is not
  // cleared at the start of an attempt, so a stop that is still set ends this wait in its first
  // round.
  auto code = google_callback_page(listener, request.state, settings_, &stop_, texts, &cancel_);
  if (!code) return std::unexpected(code.error());

  auto client = http_(HttpClientOptions{settings_.token_timeout, !settings_.token_over_http});
  if (!client) return unavailable();
  auto answer = (*client)->post_for_body(settings_.token_endpoint, "application/x-www-form-urlencoded",
                                         google_token_request_body(settings_, request, *code));
  if (!answer) {
    // No answer at all: the exchange could not be made. An answer that broke off: no token.
    return std::unexpected(std::string(answer.error().answered ? kGoogleFailed : kGoogleUnavailable));
  }
  // The status of the answer is not examined here: an error reply with a body that holds no ID
  // token ends as kGoogleFailed.
  return google_id_token_from_body(answer->body);
}

}  // namespace zavo
