// One frame from the Discord client: the header, then the payload read and
// answered as the client does.

#include "fuzz_support.h"
#include "presence/discord_ipc_frame.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisong;
    if (size < ipc_header_size)
        return 0;
    std::array<unsigned char, ipc_header_size> head{};
    std::copy_n(data, ipc_header_size, head.begin());
    IpcHeader header = decode_ipc_header(head);
    if (header.length > ipc_max_payload)
        return 0;
    std::string_view payload = fuzz::text_of(data + ipc_header_size, size - ipc_header_size);
    payload = payload.substr(0, header.length);
    auto frame = decode_ipc_payload(payload);
    if (!frame || !frame->is_object())
        return 0;
    (void)(frame->value("evt", json::Value()) == "READY");
    (void)(frame->value("nonce", json::Value()) == "1");
    // A ping's payload goes back as it came.
    std::string pong = encode_ipc_frame(IpcOpcode::Pong, ipc_payload_text(*frame));
    fuzz::require(pong.size() >= ipc_header_size, "a frame has its header");
    return 0;
}
