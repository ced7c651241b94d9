/*
 * Checks the host part of an address and brings it to one serialised form. parse_host picks the
 * route: brackets lead to parse_ipv6, a scheme that is not special to an opaque host, and anything
 * else to a domain. A domain is percent-decoded, mapped to ASCII, checked for forbidden characters
 * and, if its last label is a number, read as IPv4. That order matters, since each step works on
 * the result of the one before.
 */
#include "net/url.h"
#include "net/url_parts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/uidna.h>

namespace lumisong::net::detail {

namespace {

bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// One IPv4 part: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    // A lone "0" stays decimal, "010" is 8 and "0x10" is 16. A digit outside the radix, as in
    // "08", makes the whole part fail.
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    if (part.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_hex(c))
            digit = hex_value(c);
        else if (radix == 10 && is_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        // The cap, near 2^40, keeps value * radix within 64 bits for any number of digits. It is
        // still above 2^32, the largest limit in parse_ipv4, so an oversized number fails there.
        if (value > 0xffffffffull * 256) // anything this big fails anyway
            value = 0xffffffffull * 256;
    }
    return value;
}

// Returns at least one part, even for empty text, so callers may use back(). The parts are views
// into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
        return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    return false;
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n)
            return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return fail("invalid IPv4 address");
    // The last part fills all the bytes the others leave, so its limit is 256 to the power 5 - n:
    // 2^32 for one part, 2^24 for two, 256 for four.
    std::uint64_t limit = 1;
    for (std::size_t i = numbers.size(); i < 5; ++i)
        limit *= 256;
    if (numbers.back() >= limit)
        return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    // For "0x7f.1" the numbers are 127 and 1, and 1 + (127 << 24) prints as 127.0.0.1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) +
           "." + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

Result<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    // The index of the next 16-bit group to fill. compress is the index just after "::", or -1
    // while none has been seen. The "::" takes up one group itself, hence ++piece; the swaps at
    // the end open up the rest of its zeros.
    int piece = 0;
    int compress = -1;
    std::size_t i = 0;
    auto failure = [] { return fail("invalid IPv6 address"); };
    if (i < input.size() && input[i] == ':') {
        if (i + 1 >= input.size() || input[i + 1] != ':')
            return failure();
        i += 2;
        compress = ++piece;
    }
    while (i < input.size()) {
        if (piece == 8)
            return failure();
        if (input[i] == ':') {
            if (compress != -1)
                return failure();
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && i < input.size() && is_hex(input[i])) {
            value = value * 16 + hex_value(input[i]);
            ++i;
            ++length;
        }
        if (i < input.size() && input[i] == '.') {
            if (length == 0)
                return failure();
            // The digits were read as hex but belong to a decimal number, so they are read again.
            // The IPv4 tail fills two groups and must begin at group 6 at the latest.
            i -= length;
            if (piece > 6)
                return failure();
            int numbers_seen = 0;
            while (i < input.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (input[i] == '.' && numbers_seen < 4)
                        ++i;
                    else
                        return failure();
                }
                if (i >= input.size() || !is_digit(input[i]))
                    return failure();
                while (i < input.size() && is_digit(input[i])) {
                    int number = input[i] - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return failure();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return failure();
                    ++i;
                }
                // Two decimal numbers share a group: 127 then 0 gives 127 * 0x100 + 0 = 0x7f00.
                // The index moves on after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return failure();
            break;
        }
        if (i < input.size() && input[i] == ':') {
            ++i;
            if (i >= input.size())
                return failure();
        } else if (i < input.size()) {
            return failure();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the groups after "::" to the end. "1::2" has 1 in group 0, 2 in group 2, compress 2
    // and piece 3, so one swap puts the 2 in group 7.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return failure();
    }

    // Serialise with the longest run of two or more zero pieces compressed.
    int best_start = -1, best_length = 1;
    for (int start = 0; start < 8;) {
        if (address[start] != 0) {
            ++start;
            continue;
        }
        int end = start;
        while (end < 8 && address[end] == 0)
            ++end;
        // best_length starts at 1, so a lone zero group is not shortened, and the strict
        // comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (end - start > best_length) {
            best_start = start;
            best_length = end - start;
        }
        start = end;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int p = 0; p < 8; ++p) {
        if (ignore0 && address[p] == 0)
            continue;
        ignore0 = false;
        if (p == best_start) {
            out += p == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        static const char* hex_lower = "0123456789abcdef";
        std::string piece_text;
        unsigned v = address[p];
        do {
            piece_text.insert(piece_text.begin(), hex_lower[v & 0xf]);
            v >>= 4;
        } while (v);
        out += piece_text;
        if (p != 7)
            out += ':';
    }
    out += "]";
    return out;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii =
        std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return c < 0x80; });
    bool punycode = false;
    // Plain ASCII is just lower-cased, but an "xn--" label must still go through ICU, which checks
    // what it encodes.
    for (auto label : split(domain, '.'))
        if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-')
            punycode = true;
    if (ascii && !punycode) {
        std::string out = domain;
        std::transform(out.begin(), out.end(), out.begin(), lower);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status),
        &uidna_close);
    if (U_FAILURE(status))
        return fail("invalid international domain name");
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // If the result does not fit the buffer, ICU reports an overflow in status, and the name is
    // refused rather than cut short.
    int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // Hyphen placement and label length do not make a host invalid here; the other errors in
    // info.errors do. status is tested as well, since it tells whether the call itself worked.
    constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length <= 0)
        return fail("invalid international domain name");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

} // namespace

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        // Also catches a lone "[", so the substr below has at least two characters to work with.
        if (input.back() != ']')
            return fail("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (unsigned char c : input)
            if (forbidden_host_code_point(c))
                return fail("invalid domain character");
        return percent_encode(input, EncodeSet::C0);
    }
    if (input.empty())
        return fail("empty host");
    // Decoding comes first so that the check below sees what an escape stands for: "a%2Fb" is
    // refused for its slash.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii)
        return ascii;
    if (ascii->empty())
        return fail("empty host");
    for (unsigned char c : *ascii)
        if (forbidden_domain_code_point(c))
            return fail("invalid domain character");
    // Must follow the mapping, which can turn other forms of digits, such as full-width ones, into
    // ASCII.
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

} // namespace lumisong::net::detail
