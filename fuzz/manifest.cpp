// The update service's manifest and the versions in it.

#include "fuzz_support.h"
#include "update/updater_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisong;
    using namespace lumisong::platform;
    std::string_view text = fuzz::text_of(data, size);
    static const SemanticVersion running = *parse_semantic_version("0.3.5");
    static const std::vector<std::string> names{"linux-x86_64-deb", "linux-x86_64"};
    (void)read_update_manifest(text, running, names);
    if (auto version = parse_semantic_version(text)) {
        fuzz::require(compare_precedence(*version, *version) == std::strong_ordering::equal,
                      "a version has its own precedence");
        auto again = parse_semantic_version(version->text());
        fuzz::require(again && again->text() == version->text(), "a version's text reads back");
    }
    return 0;
}
