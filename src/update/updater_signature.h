#pragma once

// Ed25519 signatures in minisign's key and signature formats.
//
// Public key (the configured text is the base64 of the whole .pub file):
//   untrusted comment: ...
//   base64("Ed" || key id (8) || Ed25519 public key (32))
// Signature (the manifest's text is the base64 of the whole .minisig file):
//   untrusted comment: ...
//   base64(algorithm (2) || key id (8) || signature (64))
//   trusted comment: <text>
//   base64(global signature (64) over signature || trusted comment text)
//
// Only the prehashed algorithm "ED" is accepted: the signature covers the
// BLAKE2b-512 digest of the package. It is what minisign makes by default;
// the legacy "Ed" form (signature over the raw bytes) is refused, so there
// is one way to verify and nothing to fall back to.

#include "base/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumisong::platform {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // without "trusted comment: " and the line end
    std::array<std::uint8_t, 64> global_signature{};
};

// The configured key: base64 of a public-key file, or the key line alone.
[[nodiscard]] Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text);
// The manifest's signature: base64 of a signature file.
[[nodiscard]] Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// Checks, in order: the algorithm, the key id, the signature over the
// package's digest, the global signature over the trusted comment. Gives the
// trusted comment, which only now may be believed.
[[nodiscard]] Result<std::string> verify_minisign(const MinisignPublicKey& key,
                                                  const MinisignSignature& signature,
                                                  std::string_view package);

} // namespace lumisong::platform
