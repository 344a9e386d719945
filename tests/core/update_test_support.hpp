/*
 * Supplies signed payloads and a server to fetch them from. SigningKey writes both the public key
 * text and the signature text from one Ed25519 key pair, so the two carry the same key id unless a
 * test overrides it. TestHttpServer looks the request path up in a table filled through route()
 * and answers one request per connection. The table and the request counter are shared with the
 * serving code, so mutex_ guards both.
 */
#pragma once
// Signing keys made with OpenSSL, signature files written the signing tool's way, and a small
// HTTP server on 127.0.0.1 with misbehaving routes, for the updater tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/crypto.hpp"
#include "loopback_server.hpp"

namespace zavo::update_testing {

struct SigningKey {
  // Owned here and freed in the destructor; a copy would free the same key twice, so copying is
  // deleted.
  EVP_PKEY* pkey = nullptr;
  std::string key_id;      // 8 bytes
  std::string public_key;  // 32 bytes

  explicit SigningKey(std::string id) : key_id(std::move(id)) {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(pkey, raw, &size);
    public_key.assign(reinterpret_cast<char*>(raw), size);
  }
  ~SigningKey() { EVP_PKEY_free(pkey); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the message goes through the
    // one-shot EVP_DigestSign.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    unsigned char sig[64];
    std::size_t size = sizeof sig;
    EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), size);
  }

  // The key file's text.
  std::string public_file() const {
    // Eight bytes are read from key_id whatever its length, so it must hold at least that many.
    return "untrusted comment: minisign public key " + to_hex(reinterpret_cast<const std::uint8_t*>(key_id.data()), 8) +
           "\n" + base64_encode("Ed" + key_id + public_key) + "\n";
  }

  // A signature file for `data`; `id` overrides the key id written into it.
  std::string signature_file(std::string_view data, bool prehashed,
                             const std::string& trusted = "timestamp:1 file:zavo.tar.gz",
                             const std::string* id = nullptr) const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[64];
      unsigned int size = 0;
      EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(digest), size);
    }
    const std::string signature = sign(message);
    // Covers the 64 signature bytes followed by the trusted comment's text without its prefix, so
    // a change to either breaks it.
    const std::string global = sign(signature + trusted);
    // The first encoded block is 2 tag bytes, 8 id bytes and 64 signature bytes, 74 in all. An
    // overriding id changes only the label: the signature still comes from this key.
    return "untrusted comment: signature from a test key\n" +
           base64_encode(std::string(prehashed ? "ED" : "Ed") + (id ? *id : key_id) + signature) +
           "\ntrusted comment: " + trusted + "\n" + base64_encode(global) + "\n";
  }
};

// Routes by path. Modes: answer normally (with or without Content-Length), cut the connection
// halfway through the body, or never answer.
struct Route {
  enum class Mode { Normal, NoLength, Cut, Silent };
  int status = 200;
  std::string body;
  Mode mode = Mode::Normal;
  std::string location;  // a redirect target
};

class TestHttpServer {
 public:
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(int client) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head += c;
    const auto first = head.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from position 4:
    // "/a".
    const std::string path = head.substr(first + 1, head.find(' ', first + 1) - first - 1);
    Route r;
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so unknown paths and silent routes count too.
      ++requests_;
      if (auto it = routes_.find(path); it != routes_.end()) {
        r = it->second;
        found = true;
      }
    }
    if (!found) r = Route{404, "missing", Route::Mode::Normal, ""};
    if (r.mode == Route::Mode::Silent) {
      server_.hold(client);
      return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\nConnection: close\r\n";
    if (!r.location.empty()) answer += "Location: " + r.location + "\r\n";
    if (r.mode != Route::Mode::NoLength) answer += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    answer += "\r\n";
    // Content-Length above still states the full size: a 10-byte body cut this way announces 10
    // and delivers 5.
    const std::size_t sent = r.mode == Route::Mode::Cut ? r.body.size() / 2 : r.body.size();
    answer += r.body.substr(0, sent);
    write_all(client, answer);
    ::close(client);
  }

  static void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // A client that hangs up early gives an error here instead of a SIGPIPE that would end the
      // test process.
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  int requests_ = 0;
  // Last: stopped (and its thread joined) before the routes go.
  loopback_testing::LoopbackServer server_{[this](int client) { serve(client); }};
};

}  // namespace zavo::update_testing
