/*
 * Parses minisign keys and signatures from text and checks Ed25519 signatures over a buffer or a
 * file with OpenSSL. Text passes through file_text, lines_of and decode_line, which settle the
 * line count and the exact byte sizes before anything is copied into the fixed arrays. The
 * verifying functions run check_header first and stop when it fails, so package bytes are neither
 * hashed nor read for a signature with another key id or an altered comment. After that
 * check_message gets either the bytes themselves or their BLAKE2b-512 digest, as `prehashed` says.
 * No state is kept between calls.
 */
#include "core/update/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/crypto.hpp"

namespace zavo {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: the comment text cut out behind it goes into the
// signed bytes, where one extra space would make the check fail.
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The lines of a key or signature file, without line ends; trailing empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which has to outlive them. "a\r\nb\n\n" gives "a" and "b": the
  // empty third line is dropped at the end, while an empty line in the middle stays and counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The file text itself, or the text that a Base64 wrapping holds.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  // A bare key line is valid Base64 too, but its bytes lack the comment prefix. It therefore ends
  // as nullopt, and parse_minisign_public_key goes on to read it as a key line.
  auto decoded = base64_decode(text);
  if (decoded && std::string_view(*decoded).starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

// Demands exactly `size` bytes, refusing longer input as well as shorter. The callers rely on this
// when they cut fixed ranges out of the result without checking again. `what` names the part in
// the error text.
std::expected<std::string, std::string> decode_line(std::string_view line, std::size_t size, std::string_view what) {
  auto bytes = base64_decode(trim(line));
  if (!bytes) return std::unexpected(std::string(what) + " is not valid Base64");
  if (bytes->size() != size)
    return std::unexpected(std::string(what) + " has " + std::to_string(bytes->size()) + " bytes instead of " +
                           std::to_string(size));
  return *bytes;
}

// `from` must hold at least N bytes, since nothing is checked here; the sizes passed to
// decode_line guarantee it.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

// The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the cuts at offsets 2 and 10.
std::expected<MinisignPublicKey, std::string> key_from_line(std::string_view line) {
  auto bytes = decode_line(line, 42, "the key");
  if (!bytes) return std::unexpected("the update signature key is malformed: " + bytes.error());
  if (bytes->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the update signature key is malformed: unknown key algorithm"));
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// `signature` must point at 64 bytes. The digest argument of the init call stays null because
// Ed25519 does its own hashing and OpenSSL accepts no separate digest for it.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 and other failures may give negative values, so the result is compared with
  // 1 and not used as a truth value.
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Key id bytes 01 02 03 04 05 06 07 08 are shown as 0807060504030201.
std::string hex_id(const std::array<std::uint8_t, 8>& id) {
  // Shown the way the signing tool prints it: the little-endian number in upper-case hex.
  std::array<std::uint8_t, 8> reversed = id;
  std::reverse(reversed.begin(), reversed.end());
  std::string out = to_hex(reversed.data(), reversed.size());
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::expected<void, std::string> check_header(const MinisignPublicKey& key, const MinisignSignature& signature) {
  // Comparing the ids first gives an error that names both keys. Without it, a signature by
  // another key would be reported as a failed verification of the comment.
  if (signature.key_id != key.key_id)
    return std::unexpected("the update signature was made with another key (key id " + hex_id(signature.key_id) +
                           ", expected " + hex_id(key.key_id) + ")");
  // The signed bytes are the 64 raw signature bytes followed directly by the comment text, without
  // prefix or line end. This ties the comment to this one signature: a comment moved over from
  // another signature file fails here.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key, signature.global_signature.data(), global))
    return std::unexpected(std::string("the update signature's trusted comment failed verification"));
  return {};
}

// `message` is what was really signed: the package itself, or its digest for a prehashed
// signature. The caller has to choose the right one.
std::expected<void, std::string> check_message(const MinisignPublicKey& key, const MinisignSignature& signature,
                                               std::string_view message) {
  if (!ed25519_verify(key, signature.signature.data(), message))
    return std::unexpected(std::string("the update signature does not match the package (verification failed)"));
  return {};
}

// Returns an empty string when OpenSSL cannot compute the digest. A real digest has 64 bytes, so
// the two cases cannot be confused.
std::string blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  if (auto file = file_text(text)) {
    const auto lines = lines_of(*file);
    if (lines.size() != 2)
      return std::unexpected(std::string("the update signature key is malformed: expected two lines"));
    return key_from_line(lines[1]);
  }
  return key_from_line(text);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto fail = [](std::string why) { return std::unexpected("the update signature is malformed: " + why); };
  auto file = file_text(text);
  if (!file) return fail("not a signature file");
  const auto lines = lines_of(*file);
  if (lines.size() != 4) return fail("expected four lines");
  if (!lines[2].starts_with(kTrusted)) return fail("the trusted comment is missing");
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the last 64 begin at offset 10.
  auto header = decode_line(lines[1], 74, "the signature line");
  if (!header) return fail(header.error());
  auto global = decode_line(lines[3], 64, "the global signature");
  if (!global) return fail(global.error());

  MinisignSignature signature;
  // Case matters: "ED" sets `prehashed`, "Ed" leaves it false, and anything else is refused
  // because it would be unclear which bytes were signed.
  const std::string_view algorithm = std::string_view(*header).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail("unknown signature algorithm");
  }
  copy_bytes(signature.key_id, std::string_view(*header).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*header).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::expected<void, std::string> minisign_verify_trusted_comment(const MinisignPublicKey& key,
                                                                 const MinisignSignature& signature) {
  return check_header(key, signature);
}

std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data) {
  if (auto ok = check_header(key, signature); !ok) return ok;
  if (signature.prehashed) {
    const std::string digest = blake2b512(data);
    if (digest.empty()) return std::unexpected(std::string("the update signature could not be checked: no BLAKE2b"));
    return check_message(key, signature, digest);
  }
  return check_message(key, signature, data);
}

std::expected<void, std::string> minisign_verify_fd(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                    int fd) {
  if (auto ok = check_header(key, signature); !ok) return ok;
  // Reads errno, so it has to be called right after each_piece has failed, before another call can
  // change the value.
  const auto unreadable = [] {
    return std::unexpected("the update signature could not be checked: cannot read the package: " +
                           std::string(std::strerror(errno)));
  };
  // Calls `piece` with each piece of the file, from the start; false on a read error.
  std::vector<char> buffer(1 << 16);
  // The view handed to `piece` points into the shared buffer and is overwritten by the next read,
  // so `piece` must use or copy the bytes at once. An interrupted read is repeated at the same
  // position.
  const auto each_piece = [&](auto&& piece) {
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      at += n;
    }
  };
  // OpenSSL verifies Ed25519 in one call over the whole message, so this form needs the complete
  // file in memory. The prehashed form below needs one 64 KiB buffer, however large the package
  // is.
  if (!signature.prehashed) {
    std::string data;
    if (!each_piece([&](std::string_view piece) { data.append(piece); })) return unreadable();
    return check_message(key, signature, data);
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return std::unexpected(std::string("the update signature could not be checked: no BLAKE2b"));
  if (!each_piece([&](std::string_view piece) { EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()); }))
    return unreadable();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return check_message(key, signature, std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::expected<void, std::string> minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                      const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("the update signature could not be checked: cannot read " + file.string() + ": " +
                           std::strerror(errno));
  // minisign_verify_fd leaves the descriptor open, so it is closed here whether the check passed
  // or failed.
  auto result = minisign_verify_fd(key, signature, fd);
  ::close(fd);
  return result;
}

}  // namespace zavo
