/*
 * Turns bytes into padded base64 text and back. The encoder packs three bytes at a time into a
 * 24-bit chunk and cuts that into four 6-bit indexes, so it has no failing input. The decoder
 * trims the ends, rebuilds each chunk from four characters and gives an error at the first rule
 * broken, never a partial result.
 */
#include "base/base64.h"

#include <cstdint>

namespace lumisong {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' too, so the decoder must deal with padding before it asks for a value.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string encode_base64(std::string_view bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    // Without the step through unsigned char, a byte such as 0xff could sign-extend over the rest
    // of the chunk.
    auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[i])); };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = byte(i) << 16;
        if (i + 1 < bytes.size())
            chunk |= byte(i + 1) << 8;
        if (i + 2 < bytes.size())
            chunk |= byte(i + 2);
        text += alphabet[(chunk >> 18) & 63];
        text += alphabet[(chunk >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return text;
}

Result<std::string> decode_base64(std::string_view text) {
    text = trim_ascii(text);
    if (text.size() % 4 != 0)
        return fail("not base64");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=' && last && j >= 2) {
                values[j] = 0;
                ++padding;
                continue;
            }
            // After a '=' only another '=' may follow, which refuses "Zg=a".
            if (padding > 0 || (values[j] = base64_value(c)) < 0)
                return fail("not base64");
        }
        // "Zg==" has values 25 and 32, so the group is 0x660000 and its top byte is 'f'.
        std::uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        // Bits that padding hides must be zero, so each text has one meaning.
        if ((padding == 1 && (group & 0xff)) || (padding == 2 && (group & 0xffff)))
            return fail("not base64");
        out += static_cast<char>(group >> 16);
        if (padding < 2)
            out += static_cast<char>((group >> 8) & 0xff);
        if (padding < 1)
            out += static_cast<char>(group & 0xff);
    }
    return out;
}

} // namespace lumisong
