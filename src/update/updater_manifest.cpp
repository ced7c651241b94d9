/*
 * Turns the JSON body of an update manifest into one of three results: a release to install,
 * nullopt when it is not newer, or an error with the reason. Members are read in a fixed order,
 * and the first one that fails decides the error text. The version, notes and date are checked
 * before the versions are compared, so a broken manifest is an error even when it describes an old
 * release. The package entry under "platforms" is looked up only after that comparison.
 */
#include "update/updater_manifest.h"

#include "base/json_read.h"

namespace lumisong::platform {

namespace {

// An optional text member: absent or null is nullopt.
Result<std::optional<std::string>> optional_text(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        return std::optional<std::string>{};
    return json::read<std::optional<std::string>>(*it);
}

// A null member counts as missing and gets `missing_text`, while a present value goes to
// json::read, whose own error is passed on.
Result<std::string> required_text(const json::Value& object, const char* key,
                                  std::string missing_text) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fail(std::move(missing_text));
    return json::read<std::string>(*it);
}

// Builds the list for the error text: two names a and b give ["a", "b"], and an empty vector gives
// [].
std::string names_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

} // namespace

Result<std::optional<UpdateRelease>>
read_update_manifest(std::string_view body, const SemanticVersion& running,
                     const std::vector<std::string>& platform_names) {
    json::Value manifest;
    try {
        // With exceptions off, a syntax error yields a discarded value instead of a throw. The
        // catch below maps anything still thrown to the same state, so one check covers both.
        manifest = json::Value::parse(body, nullptr, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        manifest = json::Value(json::Value::value_t::discarded);
    }
    if (manifest.is_discarded())
        return fail("the update manifest is not valid JSON");
    if (!manifest.is_object())
        return tl::unexpected(json::invalid_type(manifest, "an update manifest"));

    auto version_member = manifest.find("version");
    if (version_member == manifest.end())
        return tl::unexpected(json::missing_field("version"));
    auto version_text = json::read<std::string>(*version_member);
    if (!version_text)
        return tl::unexpected(version_text.error());
    auto version = parse_semantic_version(*version_text);
    if (!version)
        return tl::unexpected(version.error());
    auto notes = optional_text(manifest, "notes");
    if (!notes)
        return tl::unexpected(notes.error());
    auto pub_date = optional_text(manifest, "pub_date");
    if (!pub_date)
        return tl::unexpected(pub_date.error());

    UpdateRelease release;
    // Stores the parsed version's own text, not the manifest's string, so "v0.3.6" becomes
    // "0.3.6".
    release.version = version->text();
    release.notes = notes->value_or("");
    release.pub_date = std::move(*pub_date);

    // The presence of "platforms" picks the form: when it is there, a top-level url or signature
    // is not looked at. A null "platforms" is present but no object, so it is refused rather than
    // read as the flat form.
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) {
        auto url =
            required_text(manifest, "url", "the `url` field was not set on the updater response");
        if (!url)
            return tl::unexpected(url.error());
        auto signature = required_text(manifest, "signature",
                                       "the `signature` field was not set on the updater response");
        if (!signature)
            return tl::unexpected(signature.error());
        release.url = std::move(*url);
        release.signature = std::move(*signature);
    } else if (!platforms->is_object()) {
        return tl::unexpected(json::invalid_type(*platforms, "a map of platforms"));
    }

    // Equal precedence is not an update either: against a running 0.3.5, "0.3.5+build.7" ends
    // here. Returning before the platform lookup lets an old release lack a package for this
    // platform without an error.
    if (compare_precedence(*version, running) != std::strong_ordering::greater)
        return std::optional<UpdateRelease>{};

    if (platforms != manifest.end()) {
        const json::Value* entry = nullptr;
        // The first name present wins and ends the search. If its entry turns out malformed, the
        // call fails; it does not go on to a later name.
        for (const auto& name : platform_names) {
            auto it = platforms->find(name);
            if (it != platforms->end()) {
                entry = &*it;
                break;
            }
        }
        if (!entry)
            return fail("None of the fallback platforms `" + names_list(platform_names) +
                        "` were found in the response `platforms` object");
        if (!entry->is_object())
            return tl::unexpected(json::invalid_type(*entry, "a platform's package"));
        // Both keys must be known to exist before the reads below, because operator[] on a const
        // object does not insert a missing key and must not be given one.
        for (const char* key : {"url", "signature"})
            if (!entry->contains(key))
                return tl::unexpected(json::missing_field(key));
        auto url = json::read<std::string>((*entry)["url"]);
        if (!url)
            return tl::unexpected(url.error());
        auto signature = json::read<std::string>((*entry)["signature"]);
        if (!signature)
            return tl::unexpected(signature.error());
        release.url = std::move(*url);
        release.signature = std::move(*signature);
    }
    return std::optional<UpdateRelease>(std::move(release));
}

} // namespace lumisong::platform
