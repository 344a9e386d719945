/*
 * Runs one libcurl transfer at a time and sends the body either to a string or to a file
 * descriptor. Both public functions fill a Transfer and hand it to run(), which checks the
 * address, sets up the handle and blocks until the transfer ends. Meanwhile libcurl calls on_body
 * and on_progress with that same Transfer. A callback can only stop the transfer by its return
 * value, so it leaves the reason in the Transfer's flags, and run() turns flags and result code
 * into an error text.
 */
#include "core/update/update_fetch.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace zavo {
namespace {

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// State shared by run() and the callbacks. The body goes to memory when that is set, otherwise to
// fd. The pointers are borrowed and must stay valid until run() returns.
struct Transfer {
  std::string_view what;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  int write_errno = 0;
  bool started = false;
  CURL* handle = nullptr;
  const FetchProgress* progress = nullptr;
  std::string* memory = nullptr;
  int fd = -1;
  const std::atomic<bool>* cancel = nullptr;

  // Reports the length once, however often it is called: on_body calls it before the first chunk,
  // run() after a success, which covers an empty body. libcurl gives -1 for an unknown length,
  // passed on as 0.
  void start() {
    if (started) return;
    started = true;
    if (progress && progress->started) {
      curl_off_t length = -1;
      curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      progress->started(length > 0 ? static_cast<std::uint64_t>(length) : 0);
    }
  }
};

// Returning anything but n makes libcurl end the transfer with CURLE_WRITE_ERROR, so each failure
// sets its flag first and then returns 0.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->start();
  // Checked before storing, because the server may announce no length. With a limit of 100 and 90
  // received, a chunk of 10 passes and one of 11 is refused whole.
  if (t->received + n > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  if (t->memory) {
    t->memory->append(data, n);
  } else {
    std::size_t done = 0;
    while (done < n) {
      // A write may take only part of the chunk, so the loop goes on from done; an interrupted
      // call is repeated.
      const ssize_t w = ::write(t->fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t->write_failed = true;
        t->write_errno = errno;
        return 0;
      }
      done += static_cast<std::size_t>(w);
    }
  }
  t->received += n;
  if (t->progress && t->progress->chunk) t->progress->chunk(n);
  return n;
}

// A nonzero return ends the transfer as CURLE_ABORTED_BY_CALLBACK, which run() reports as
// cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && t->cancel->load()) return 1;
  if (t->progress && t->progress->tick) t->progress->tick();
  return 0;
}

// The global setup runs once even with several threads calling; its result is kept, so a failure
// is final for the process.
bool curl_ready() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return global == CURLE_OK;
}

std::expected<void, std::string> run(const std::string& url, Transfer& t, const FetchLimits& limits,
                                     const AddressPolicy& policy) {
  const std::string what(t.what);
  if (auto refused = refuse_address(url, policy))
    return std::unexpected("refusing the address of " + what + ": " + *refused);
  if (!curl_ready()) return std::unexpected(std::string("network error: the transfer library failed to start"));
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("network error: the transfer library failed to start"));
  CURL* h = handle.get();
  t.handle = h;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, policy.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Set apart from the first address's protocols: even when loopback http is allowed, a redirect
  // must lead to https.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Without this an HTTP error page of status 400 or above would be delivered to on_body as if it
  // were the body.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  if (limits.total_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  // Less than one byte a second for the stall time counts as a stalled transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl takes whole seconds: 30000 ms gives 30. Anything below 1000 ms divides to 0, which
  // would switch the stall check off, hence the minimum of 1.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.stall_timeout.count() / 1000)));
  // Ends the transfer early when the announced length is too large; on_body enforces the limit on
  // the bytes that really arrive.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "zavo-updater");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this on_progress would not run and cancel would go
  // unnoticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(h);
  const std::string detail = error[0] != '\0' ? error : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OK:
      t.start();
      return {};
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      if (status == 404 || status == 410)
        return std::unexpected(what + " was not found (HTTP " + std::to_string(status) + ")");
      return std::unexpected("the update request failed: the server answered " + std::to_string(status) + " for " +
                             what);
    }
    case CURLE_FILESIZE_EXCEEDED:
      t.too_large = true;
      break;
    // on_body stopped the transfer. A failed write is reported here; an exceeded limit leaves the
    // switch and gets the size message below it.
    case CURLE_WRITE_ERROR:
      if (t.write_failed) return std::unexpected("cannot store " + what + ": " + std::strerror(t.write_errno));
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      return std::unexpected(std::string("the update was cancelled"));
    case CURLE_OPERATION_TIMEDOUT:
      return std::unexpected("network error: " + what + " timed out (" + detail + ")");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected("refusing the address of " + what +
                             ": the server redirected to an address that is not allowed (" + detail + ")");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return std::unexpected("the transfer ended before " + what + " was complete (" + detail + ")");
    default:
      return std::unexpected("network error while fetching " + what + ": " + detail);
  }
  if (t.too_large)
    return std::unexpected(what + " is larger than the limit of " + std::to_string(limits.max_bytes) + " bytes");
  return std::unexpected("network error while fetching " + what + ": " + detail);
}

}  // namespace

std::expected<std::string, std::string> fetch_to_memory(const std::string& url, std::string_view what,
                                                        const FetchLimits& limits, const AddressPolicy& policy,
                                                        const std::atomic<bool>* cancel) {
  std::string body;
  Transfer t;
  t.what = what;
  t.max_bytes = limits.max_bytes;
  t.memory = &body;
  t.cancel = cancel;
  if (auto done = run(url, t, limits, policy); !done) return std::unexpected(done.error());
  return body;
}

// On failure the bytes already written stay in fd, which is neither truncated nor closed here;
// that is left to the caller.
std::expected<void, std::string> fetch_to_file(const std::string& url, std::string_view what, int fd,
                                               const FetchLimits& limits, const AddressPolicy& policy,
                                               const FetchProgress& progress, const std::atomic<bool>* cancel) {
  Transfer t;
  t.what = what;
  t.max_bytes = limits.max_bytes;
  t.fd = fd;
  t.progress = &progress;
  t.cancel = cancel;
  return run(url, t, limits, policy);
}

}  // namespace zavo
