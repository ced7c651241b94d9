#pragma once

// A throw-away minisign key pair made at test time with Debian's `minisign`
// (no password), and signatures made with it, as the update service serves
// them: every text is the base64 of the whole .pub or .minisig file.
//
//     MinisignSigner signer;                         // minisign -G -W
//     settings.public_key = signer.public_key_base64();
//     std::string signature = signer.sign("bytes", "version:0.3.6");
//
// The keys live in a private temporary folder that the destructor removes.
// Methods throw std::runtime_error when minisign fails. Not thread-safe.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong::testing {

class MinisignSigner {
public:
    MinisignSigner();
    ~MinisignSigner();
    MinisignSigner(const MinisignSigner&) = delete;
    MinisignSigner& operator=(const MinisignSigner&) = delete;

    std::string public_key_base64() const;
    // The signature file's text, not encoded.
    std::string sign_file_text(std::string_view package, std::string_view trusted_comment,
                               bool legacy = false) const;
    // base64 of sign_file_text: the manifest's `signature`.
    std::string sign(std::string_view package, std::string_view trusted_comment,
                     bool legacy = false) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};

// Runs a program (looked up in PATH) with its output thrown away; its exit
// status, or -1 when it could not start.
int run_quietly(const std::vector<std::string>& argv);

} // namespace lumisong::testing
