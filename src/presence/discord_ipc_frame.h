#pragma once

// Frames of Discord's local IPC: an 8-byte header of two little-endian
// 32-bit numbers, the opcode and the payload's length, then the payload, a
// UTF-8 JSON text.

#include "base/json_read.h"
#include "base/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumisong {

enum class IpcOpcode : std::uint32_t {
    Handshake = 0,
    Frame = 1,
    Close = 2,
    Ping = 3,
    Pong = 4,
};

inline constexpr std::size_t ipc_header_size = 8;
// Replies are small; a larger length means a confused or hostile peer.
inline constexpr std::uint32_t ipc_max_payload = 64 * 1024;

struct IpcHeader {
    std::uint32_t opcode = 0;
    std::uint32_t length = 0;
};

// Header and payload in one buffer, so one write sends the whole frame.
std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload);
inline std::string encode_ipc_frame(IpcOpcode opcode, std::string_view payload) {
    return encode_ipc_frame(static_cast<std::uint32_t>(opcode), payload);
}

IpcHeader decode_ipc_header(const std::array<unsigned char, ipc_header_size>& bytes);

// Replies nest a few levels; copying, comparing and writing a value recurse
// once per level, so a deeper one could exhaust the stack.
inline constexpr std::size_t ipc_max_depth = 64;

// A received payload as JSON: one value nested at most ipc_max_depth deep.
[[nodiscard]] Result<json::Value> decode_ipc_payload(std::string_view payload);

// A payload to send; text that is not UTF-8 is replaced, never thrown over.
std::string ipc_payload_text(const json::Value& value);

} // namespace lumisong
