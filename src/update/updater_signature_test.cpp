/*
 * Runs signatures through parsing and verification together and compares the outcome with an exact
 * trusted comment or error text. Two signers, made once for the suite, supply the keys: one plays
 * the configured key, the other a stranger's. The refusal test starts from one good signature
 * file, splits it into lines, spoils a line or some bytes within it, and encodes the file again.
 * Each case is then refused at a known step, which its expected text identifies.
 */
#include "base/base64.h"
#include "support/minisign_signer.h"
#include "update/updater_signature.h"

#include <string>

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

using namespace std::string_literals;
using testing::MinisignSigner;

// The lines of a signature file, to spoil one of them.
std::vector<std::string> lines_of(const std::string& text) {
    // A line end closes a line rather than opening another, so "a\nb\n" gives two lines, not
    // three, and empty text gives none.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Without a further line end, end is npos and the count is huge; substr cuts it to what is
        // left, so an unfinished last line is kept.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Puts a line end after the last line too, so text that ended in one comes back unchanged from
// lines_of and joined.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// The first failure is returned: a bad key hides a bad signature, and nothing is verified until
// both have parsed.
Result<std::string> verify(const std::string& key_base64, const std::string& signature_base64,
                           std::string_view package) {
    auto key = parse_minisign_public_key(key_base64);
    if (!key)
        return tl::unexpected(key.error());
    auto signature = parse_minisign_signature(signature_base64);
    if (!signature)
        return tl::unexpected(signature.error());
    return verify_minisign(*key, *signature, package);
}

class MinisignVerify : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The two signers must have different key ids, since the "another key" case expects
        // refusal by id, before any signature is checked.
        signer = new MinisignSigner();
        other = new MinisignSigner();
    }
    static void TearDownTestSuite() {
        delete signer;
        delete other;
    }
    static MinisignSigner* signer;
    static MinisignSigner* other;
};
MinisignSigner* MinisignVerify::signer = nullptr;
MinisignSigner* MinisignVerify::other = nullptr;

TEST_F(MinisignVerify, AcceptsAGoodSignatureAndGivesTheTrustedComment) {
    // The s suffix keeps the bytes from the zero on; a plain literal would end the string there.
    std::string package = "package bytes\n\x00\xff"s;
    auto comment =
        verify(signer->public_key_base64(), signer->sign(package, "version:0.3.6"), package);
    ASSERT_TRUE(comment.has_value()) << comment.error().text;
    EXPECT_EQ(*comment, "version:0.3.6");
}

TEST_F(MinisignVerify, RefusesEveryFault) {
    const std::string package = "the real package";
    // This is the file's plain text, so its lines can be edited: 1 holds the signature, 2 the
    // trusted comment, 3 the global signature.
    const std::string good = signer->sign_file_text(package, "version:0.3.6");
    auto spoiled = [&](std::size_t line, std::string replacement) {
        auto lines = lines_of(good);
        lines.at(line) = std::move(replacement);
        return encode_base64(joined(lines));
    };
    // The signature line with its algorithm or key id replaced.
    auto with_signature_bytes = [&](std::size_t offset, std::string_view bytes) {
        // Decoded, the line is 2 bytes of algorithm, 8 of key id and 64 of signature. Replacing as
        // many bytes as are put in keeps the 74, so the parser still takes the line and
        // verification has to refuse it.
        auto raw = decode_base64(lines_of(good).at(1)).value();
        raw.replace(offset, bytes.size(), bytes);
        return spoiled(1, encode_base64(raw));
    };
    // Another key's signature under this key's id: only the signature check can tell.
    auto foreign = [&] {
        auto own_id = decode_base64(lines_of(good).at(1)).value().substr(2, 8);
        auto theirs = lines_of(other->sign_file_text(package, "version:0.3.6"));
        auto raw = decode_base64(theirs.at(1)).value();
        // With the id at bytes 2 to 9 made ours, the id check passes. The global signature is the
        // other key's as well, but the package signature is checked first, so its error is the one
        // expected.
        raw.replace(2, 8, own_id);
        theirs.at(1) = encode_base64(raw);
        return encode_base64(joined(theirs));
    };

    struct Case {
        const char* name;
        std::string key;
        std::string signature;
        std::string package;
        std::string error;
    } cases[] = {
        {"one byte flipped", signer->public_key_base64(), encode_base64(good), "the real packagE",
         "the update package does not match its signature"},
        {"another key", other->public_key_base64(), encode_base64(good), package,
         "the update was signed with another key"},
        {"another key under our key id", signer->public_key_base64(), foreign(), package,
         "the update package does not match its signature"},
        {"legacy signature over the raw bytes", signer->public_key_base64(),
         signer->sign(package, "version:0.3.6", /*legacy=*/true), package,
         "the update signature uses an unsupported algorithm"},
        {"unknown algorithm", signer->public_key_base64(), with_signature_bytes(0, "XX"), package,
         "the update signature uses an unsupported algorithm"},
        {"trusted comment edited", signer->public_key_base64(),
         spoiled(2, "trusted comment: version:9.9.9"), package,
         "the trusted comment of the update signature does not match its global signature"},
        {"global signature spoiled", signer->public_key_base64(),
         spoiled(3, encode_base64(std::string(64, 'x'))), package,
         "the trusted comment of the update signature does not match its global signature"},
        {"not base64", signer->public_key_base64(), "not base64 at all!", package,
         "the update signature is not valid base64"},
        {"truncated file", signer->public_key_base64(),
         encode_base64(good.substr(0, good.rfind("trusted"))), package,
         "the update signature is not a minisign signature"},
        {"short signature line", signer->public_key_base64(), spoiled(1, encode_base64("EDshort")),
         package, "the update signature is not a minisign signature"},
        {"no trusted comment prefix", signer->public_key_base64(),
         spoiled(2, "comment: version:0.3.6"), package,
         "the update signature is not a minisign signature"},
        {"empty signature", signer->public_key_base64(), "", package,
         "the update signature is not a minisign signature"},
        {"no key configured", "", encode_base64(good), package,
         "the configured update public key is not a minisign public key"},
        {"key not base64", "????", encode_base64(good), package,
         "the configured update public key is not valid base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify(c.key, c.signature, c.package);
        // A case wrongly accepted ends the whole test here, because there would be no error to
        // read below.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text, c.error);
    }
}

TEST_F(MinisignVerify, TakesTheKeyLineAloneAsWell) {
    auto file = decode_base64(signer->public_key_base64()).value();
    auto key_line = lines_of(file).at(1);
    std::string package = "x";
    EXPECT_TRUE(verify(key_line, signer->sign(package, "c"), package).has_value());
}

} // namespace
} // namespace lumisong::platform
