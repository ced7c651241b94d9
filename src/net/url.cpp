/*
 * Turns address text into a normalised Url, writes it back as text, and encodes query pairs and
 * path segments. parse_url cuts the input from the outside in: scheme, fragment, authority, query,
 * then path. It percent-encodes user information, path, query and fragment as it stores them and
 * hands the host to parse_host. text() joins the stored parts without encoding again, so a field
 * set by hand must already be encoded. redacted() goes through text(), while redact_url_text cuts
 * plain text without parsing it.
 */
#include "net/url.h"

#include "net/url_parts.h"

#include <algorithm>
#include <cstdint>

namespace lumisong::net {

using namespace detail;

namespace {

constexpr const char* hex_upper = "0123456789ABCDEF";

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

// Control bytes, DEL and bytes above it are in every set; the switch adds printable characters.
// "%" is in no set, so an escape already in the input passes through: "%20" does not become
// "%2520".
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

bool single_dot(std::string_view segment) {
    return segment == "." || segment == "%2e" || segment == "%2E";
}

// Escaped dots count as dots in either case, so "%2e%2E" climbs one level just as ".." does.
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
    // Runs at least once, so empty text yields one empty segment and the path "/". For
    // "/a/./b/../c/%2e%2E/d" the list takes a and b, drops b, takes c, drops c and takes d:
    // "/a/d".
    while (true) {
        std::size_t end = start;
        while (end < text.size() && !(text[end] == '/' || (special && text[end] == '\\')))
            ++end;
        std::string_view segment = text.substr(start, end - start);
        bool at_end = end >= text.size();
        if (double_dot(segment)) {
            if (!segments.empty())
                segments.pop_back();
            // A dot segment at the end leaves an empty segment, which gives the closing slash:
            // "/a/b/.." becomes "/a/".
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

std::string detail::percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    percent_encode_into(out, text, set);
    return out;
}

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
                out.append(":").append(password);
            out += "@";
        }
        out += *host;
        if (port)
            out.append(":").append(std::to_string(*port));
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
    // These are reset rather than set to an empty string, because text() writes "?" or "#" for any
    // value that is present, even an empty one.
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
    // The scheme runs up to the first other character, which must be the colon. "my_host:4533"
    // stops at "_" and fails, whereas "localhost:4533" passes with "localhost" as its scheme.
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
    // Cutting at the first "#" before any search for "?" leaves a "?" inside the fragment alone:
    // "#a?b" gives the fragment "a?b" and no query.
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

    // Stores the query in url and returns what precedes the first "?". It must run before
    // parse_path, which would encode "?" as part of a segment.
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
        // The last "@" ends the user information and the first ":" in it ends the name. "u:p@x@h"
        // gives the name "u", the password "p%40x" and the host "h".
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
        // In "[::1]:4533" the bracket is at 4 and the last colon at 5, so "4533" is the port. In
        // "[::1]" the last colon is at 2, inside the brackets, and there is no port.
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
            // The test after each digit holds the sum to 655359 at most, so a long run of digits
            // cannot overflow. Leading zeros are accepted: "00080" is 80.
            for (char c : port_text) {
                port = port * 10 + (c - '0');
                if (port > 65535)
                    return fail("invalid port number");
            }
            // 443 is dropped for https but kept for http. A scheme without a default gives an
            // empty optional, which differs from every number, so its port is kept.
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
        // A special URL without a path gets "/", which parse_path returns for empty text; other
        // schemes keep the empty path.
        url.path = (special || !rest.empty()) ? parse_path(rest, special) : std::string();
        return url;
    }

    rest = split_query(rest);
    // Without an authority, a leading slash still means a path with dot segments to resolve.
    // Anything else is opaque: "localhost:4533/rest/ping" keeps "4533/rest/ping" as its path.
    if (!rest.empty() && rest.front() == '/')
        url.path = parse_path(rest, false);
    else
        url.path = percent_encode(rest, EncodeSet::C0);
    return url;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so "%4" at the end is copied as it is. The result
        // is not decoded again: "%2541" gives "%41".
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
    // Pluses must be replaced before the escapes are decoded, or the real plus in "%2B" would turn
    // into a blank too.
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
    // Text already in the query is kept as it is, and "&" goes in only when something precedes the
    // pair. Repeated names stay, in the order given.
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
    // Expects raw text: "%" itself becomes "%25", so a segment that was already encoded would be
    // encoded twice.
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
