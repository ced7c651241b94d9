/*
 * Builds and reads the bytes of Discord's IPC frames. Both header numbers are written and read one
 * byte at a time, so the result does not depend on the host's byte order. Reading goes in two
 * steps: the header gives the payload's length, then the payload is parsed on its own. That
 * payload is scanned twice, first for its nesting alone and then to build the value.
 */
#include "presence/discord_ipc_frame.h"

namespace lumisong {

namespace {

// Lowest byte first: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

std::uint32_t get_u32(const unsigned char* bytes) {
    // Each byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted by 24
    // would reach the sign bit.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Follows only the nesting; gives up at the first container past the limit.
class DepthCheck final : public nlohmann::json_sax<json::Value> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // The 64th open container passes and the 65th returns false, which stops the parse at once.
    bool start_object(std::size_t) override { return ++m_depth <= ipc_max_depth; }
    bool end_object() override { return --m_depth, true; }
    bool start_array(std::size_t) override { return ++m_depth <= ipc_max_depth; }
    bool end_array() override { return --m_depth, true; }
    bool key(string_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::size_t m_depth = 0;
};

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

Result<json::Value> decode_ipc_payload(std::string_view payload) {
    try {
        DepthCheck depth;
        // Comes first, so a text nested too deep is refused before any value is built from it.
        if (!json::Value::sax_parse(payload, &depth))
            return fail("unreadable frame from discord");
        json::Value value = json::Value::parse(payload, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return fail("unreadable frame from discord");
        return value;
    } catch (const std::exception&) {
        // Numbers beyond double's range throw even without exceptions.
        return fail("unreadable frame from discord");
    }
}

std::string ipc_payload_text(const json::Value& value) {
    return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

} // namespace lumisong
