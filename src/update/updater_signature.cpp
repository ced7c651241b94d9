/*
 * Reads minisign public keys and signatures that arrive as base64 text, and checks a package
 * against them. Parsing only splits the text and checks its layout and sizes; whether a signature
 * holds is decided in verify_minisign. That function hashes the package with BLAKE2b-512, checks
 * the Ed25519 signature over the digest, then checks a second signature that binds the trusted
 * comment to the first. The comment is returned only when both checks pass.
 */
#include "update/updater_signature.h"

#include "base/base64.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace lumisong::platform {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on each return path of verify_ed25519.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a key or signature file; "\r\n" ends a line as "\n" does, and
// one final line end is allowed.
std::vector<std::string_view> file_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\n" gives one line, "a\n\n" gives
    // two with the second empty, and an empty text gives none.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads N bytes without looking at the view's length, so callers check the decoded size first.
template <std::size_t N> void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

// The 42 bytes are 2 of algorithm ("Ed"), 8 of key id and 32 of key, hence the offsets 2 and 10
// below.
Result<MinisignPublicKey> key_from_line(std::string_view line) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
        return fail("the configured update public key is not a minisign public key");
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

// `signature` must point to 64 bytes. A failure inside OpenSSL also gives false, so callers cannot
// tell it from a mismatch.
bool verify_ed25519(const MinisignPublicKey& key, const std::uint8_t* signature,
                    const unsigned char* message, std::size_t length) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!pkey || !context)
        return false;
    // Ed25519 takes no digest of its own: the message goes in whole.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because errors other than a mismatch can come back as negative values, which
    // would count as true.
    return EVP_DigestVerify(context.get(), signature, 64, message, length) == 1;
}

bool blake2b512(std::string_view data, std::array<unsigned char, 64>& digest) {
    unsigned int length = 0;
    return EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(),
                      nullptr) == 1 &&
           length == digest.size();
}

} // namespace

// Accepts the base64 of a whole key file, or the key line by itself. The two cannot be confused,
// since a file has to begin with "untrusted comment: " and not with "Ed".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text) {
    auto text = decode_base64(base64_text);
    if (!text)
        return fail("the configured update public key is not valid base64");
    // The key line alone decodes to the 42 bytes themselves.
    if (text->size() == 42 && text->starts_with("Ed"))
        return key_from_line(base64_text);
    auto lines = file_lines(*text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return fail("the configured update public key is not a minisign public key");
    return key_from_line(lines[1]);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
    auto text = decode_base64(base64_text);
    if (!text)
        return fail("the update signature is not valid base64");
    auto lines = file_lines(*text);
    auto malformed = [] { return fail("the update signature is not a minisign signature"); };
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The second decodes to 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return malformed();
    auto signature_bytes = decode_base64(lines[1]);
    auto global_bytes = decode_base64(lines[3]);
    if (!signature_bytes || signature_bytes->size() != 74 || !global_bytes ||
        global_bytes->size() != 64)
        return malformed();
    MinisignSignature signature;
    // The algorithm is stored as found; verify_minisign is what refuses an unsupported one.
    copy_bytes(signature.algorithm, std::string_view(*signature_bytes).substr(0, 2));
    copy_bytes(signature.key_id, std::string_view(*signature_bytes).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*signature_bytes).substr(10, 64));
    // Copied into a string because the lines are views into `text`, which ends with this function.
    // The prefix is dropped, as the global signature does not cover it.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_bytes(signature.global_signature, *global_bytes);
    return signature;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key,
                                    const MinisignSignature& signature, std::string_view package) {
    // "ED" marks a signature over the package's hash, unlike the "Ed" in a key. A signature made
    // over the package itself carries "Ed" and is refused here.
    if (signature.algorithm != std::array<std::uint8_t, 2>{'E', 'D'})
        return fail("the update signature uses an unsupported algorithm");
    // The id only tells which key was meant and lets a wrong one fail with a clear reason before
    // the package is hashed. The proof is the signature check below.
    if (signature.key_id != key.key_id)
        return fail("the update was signed with another key");
    std::array<unsigned char, 64> digest{};
    if (!blake2b512(package, digest))
        return fail("the update package cannot be hashed");
    if (!verify_ed25519(key, signature.signature.data(), digest.data(), digest.size()))
        return fail("the update package does not match its signature");
    // The global signature covers the 64 raw signature bytes followed directly by the comment's
    // text. The length is given explicitly because the raw bytes may contain zeros.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                               signature.signature.size());
    signed_comment += signature.trusted_comment;
    if (!verify_ed25519(key, signature.global_signature.data(),
                        reinterpret_cast<const unsigned char*>(signed_comment.data()),
                        signed_comment.size()))
        return fail(
            "the trusted comment of the update signature does not match its global signature");
    return signature.trusted_comment;
}

} // namespace lumisong::platform
