// The minisign readers: key, signature and base64, then a verification with
// whatever was read.

#include "base/base64.h"
#include "fuzz_support.h"
#include "update/updater_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisong;
    using namespace lumisong::platform;
    std::string_view text = fuzz::text_of(data, size);
    (void)decode_base64(text);
    auto key = parse_minisign_public_key(text);
    auto signature = parse_minisign_signature(text);
    if (signature) {
        MinisignPublicKey any_key = key ? *key : MinisignPublicKey{};
        any_key.key_id = signature->key_id;
        (void)verify_minisign(any_key, *signature, text);
    }
    return 0;
}
