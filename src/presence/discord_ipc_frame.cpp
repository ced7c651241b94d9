#include "presence/discord_ipc_frame.h"

namespace lumisong {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

std::uint32_t get_u32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

} // namespace

std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload) {
    std::string frame;
    frame.reserve(ipc_header_size + payload.size());
    put_u32(frame, opcode);
    put_u32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

IpcHeader decode_ipc_header(const std::array<unsigned char, ipc_header_size>& bytes) {
    return IpcHeader{get_u32(bytes.data()), get_u32(bytes.data() + 4)};
}

} // namespace lumisong
