#pragma once
// Verification of detached Ed25519 signatures in the minisign text format.
//
// Public key: an "untrusted comment:" line, then the Base64 of "Ed" + key id (8 bytes) + the
// Ed25519 public key (32 bytes). Signature: an "untrusted comment:" line, the Base64 of the
// algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 digest is signed) + key id +
// the 64-byte signature, a "trusted comment:" line, and the Base64 of the global signature, an
// Ed25519 signature of (signature + trusted comment text).
//
// Every error text names the signature, so callers can tell it from transport failures.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zavo {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key file's text, the Base64 of that text (the form a build setting carries), or
// the bare Base64 key line.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Accepts the signature file's text or the Base64 of that text (the form a release manifest
// carries).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks the key id and the trusted comment's global signature: after this the trusted comment
// is the signer's.
std::expected<void, std::string> minisign_verify_trusted_comment(const MinisignPublicKey& key,
                                                                 const MinisignSignature& signature);

// Checks the key id, the trusted comment's global signature and the signature of `data`.
std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data);
// The same for the contents of an open file, read from its start with positioned reads (the
// descriptor's offset is left alone), in pieces for the prehashed form.
std::expected<void, std::string> minisign_verify_fd(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                    int fd);
std::expected<void, std::string> minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                      const std::filesystem::path& file);

}  // namespace zavo
