// The URL parser and the encoders and redaction around it.

#include "net/url.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisong;
    std::string_view text = fuzz::text_of(data, size);
    if (auto url = net::parse_url(text)) {
        std::string serialised = url->text();
        std::string redacted = url->redacted();
        fuzz::require(redacted.size() <= serialised.size(), "redaction only removes");
        fuzz::require(net::redact_url_text(serialised).size() <= serialised.size(),
                      "text redaction only removes");
        net::append_query_pairs(*url, {{std::string(text), std::string(text)}});
        (void)net::parse_url(url->text());
    }
    (void)net::redact_url_text(text);
    (void)net::percent_decode(text);
    (void)net::form_decode(text);
    fuzz::require(net::form_decode(net::form_encode(text)) == text, "form encoding round-trips");
    fuzz::require(net::percent_decode(net::encode_path_segment(text)) == text,
                  "a path segment round-trips");
    return 0;
}
