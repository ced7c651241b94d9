#include "net/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <unicode/uidna.h>

namespace lumisong::net {

namespace {

constexpr const char* hex_upper = "0123456789ABCDEF";

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    return lower(c) - 'a' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e)
        return true;
    switch (set) {
    case EncodeSet::C0:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
               c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
               c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    }
    return true;
}

void percent_encode_into(std::string& out, std::string_view text, EncodeSet set) {
    for (unsigned char c : text) {
        if (in_set(c, set)) {
            out += '%';
            out += hex_upper[c >> 4];
            out += hex_upper[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    percent_encode_into(out, text, set);
    return out;
}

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
        if (value > 0xffffffffull * 256) // anything this big fails anyway
            value = 0xffffffffull * 256;
    }
    return value;
}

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
    std::uint64_t limit = 1;
    for (std::size_t i = numbers.size(); i < 5; ++i)
        limit *= 256;
    if (numbers.back() >= limit)
        return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) +
           "." + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

Result<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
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
    int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length <= 0)
        return fail("invalid international domain name");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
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
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii)
        return ascii;
    if (ascii->empty())
        return fail("empty host");
    for (unsigned char c : *ascii)
        if (forbidden_domain_code_point(c))
            return fail("invalid domain character");
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

bool single_dot(std::string_view segment) {
    return segment == "." || segment == "%2e" || segment == "%2E";
}

bool double_dot(std::string_view segment) {
    std::string lowered(segment);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// Hierarchical path with dot segments resolved. `text` excludes the query.
std::string parse_path(std::string_view text, bool special) {
    std::vector<std::string> segments;
    // A path that starts with a slash: the slash is only the separator.
    if (!text.empty() && (text[0] == '/' || (special && text[0] == '\\')))
        text.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < text.size() && !(text[end] == '/' || (special && text[end] == '\\')))
            ++end;
        std::string_view segment = text.substr(start, end - start);
        bool at_end = end >= text.size();
        if (double_dot(segment)) {
            if (!segments.empty())
                segments.pop_back();
            if (at_end)
                segments.emplace_back();
        } else if (single_dot(segment)) {
            if (at_end)
                segments.emplace_back();
        } else {
            segments.push_back(percent_encode(segment, EncodeSet::Path));
        }
        if (at_end)
            break;
        start = end + 1;
    }
    std::string path;
    for (const auto& segment : segments) {
        path += '/';
        path += segment;
    }
    return path;
}

} // namespace

bool Url::special() const {
    return is_special(scheme);
}

std::string Url::text() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::string Url::redacted() const {
    Url copy = *this;
    copy.username.clear();
    copy.password.clear();
    copy.query.reset();
    copy.fragment.reset();
    return copy.text();
}

Result<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and blanks go, tabs and newlines anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
        raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
        raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;

    Url url;
    std::size_t i = 0;
    if (input.empty() || !is_alpha(input[0]))
        return fail("relative URL without a base");
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.'))
        ++i;
    if (i >= input.size() || input[i] != ':')
        return fail("relative URL without a base");
    url.scheme = input.substr(0, i);
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
    std::string_view rest = std::string_view(input).substr(i + 1);
    bool special = is_special(url.scheme);

    // Query and fragment are split off first; neither contains the other's marker.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }

    bool has_authority = false;
    if (special) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
            rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        has_authority = true;
    }

    auto split_query = [&](std::string_view text) {
        auto q = text.find('?');
        if (q != std::string_view::npos) {
            url.query = percent_encode(text.substr(q + 1),
                                       special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            return text.substr(0, q);
        }
        return text;
    };

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != '/' && rest[end] != '?' &&
               !(special && rest[end] == '\\'))
            ++end;
        std::string_view authority = rest.substr(0, end);
        rest = rest.substr(end);
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            auto colon = userinfo.find(':');
            url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos)
                url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
            if (authority.empty())
                return fail("empty host");
        }
        // The port's colon is the last one outside IPv6 brackets.
        std::string_view host_text = authority;
        std::string_view port_text;
        bool has_port = false;
        auto bracket = authority.rfind(']');
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos &&
            (bracket == std::string_view::npos || colon > bracket)) {
            host_text = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
            has_port = true;
        }
        if (special && host_text.empty() && url.scheme != "file")
            return fail("empty host");
        if (has_port && !port_text.empty()) {
            if (!std::all_of(port_text.begin(), port_text.end(), is_digit))
                return fail("invalid port number");
            std::uint64_t port = 0;
            for (char c : port_text) {
                port = port * 10 + (c - '0');
                if (port > 65535)
                    return fail("invalid port number");
            }
            if (default_port(url.scheme) != static_cast<std::uint16_t>(port))
                url.port = static_cast<std::uint16_t>(port);
        } else if (has_port && host_text.empty()) {
            return fail("empty host");
        }
        if (host_text.empty()) {
            url.host = "";
        } else {
            auto host = parse_host(host_text, special);
            if (!host)
                return tl::unexpected(host.error());
            url.host = std::move(*host);
        }
        rest = split_query(rest);
        url.path = (special || !rest.empty()) ? parse_path(rest, special) : std::string();
        return url;
    }

    rest = split_query(rest);
    if (!rest.empty() && rest.front() == '/')
        url.path = parse_path(rest, false);
    else
        url.path = percent_encode(rest, EncodeSet::C0);
    return url;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string form_decode(std::string_view text) {
    std::string blanks(text);
    for (char& c : blanks)
        if (c == '+')
            c = ' ';
    return percent_decode(blanks);
}

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' ||
            c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex_upper[c >> 4];
            out += hex_upper[c & 0xf];
        }
    }
    return out;
}

void append_query_pairs(Url& url, const QueryPairs& pairs) {
    std::string query = url.query.value_or("");
    for (const auto& [name, value] : pairs) {
        if (!query.empty())
            query += '&';
        query += form_encode(name);
        query += '=';
        query += form_encode(value);
    }
    url.query = std::move(query);
}

std::string encode_path_segment(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex_upper[c >> 4];
            out += hex_upper[c & 0xf];
        }
    }
    return out;
}

std::string redact_url_text(std::string_view text) {
    auto cut = text.find_first_of("?#");
    std::string_view head = text.substr(0, cut);
    auto scheme_end = head.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(head);
    std::size_t authority_start = scheme_end + 3;
    std::size_t authority_end = head.find('/', authority_start);
    std::string_view authority = head.substr(
        authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                                 : authority_end - authority_start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(head);
    std::string out(head.substr(0, authority_start));
    out += authority.substr(at + 1);
    if (authority_end != std::string_view::npos)
        out += head.substr(authority_end);
    return out;
}

} // namespace lumisong::net
