#include "lyrics/unique_keys.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace lumisong::lyrics {

namespace {

// The reference tokens of a JSON pointer, unescaped ("~1" is "/", "~0" "~").
std::vector<std::string> pointer_tokens(std::string_view pointer) {
    std::vector<std::string> tokens;
    while (pointer.starts_with('/')) {
        pointer.remove_prefix(1);
        std::size_t end = std::min(pointer.find('/'), pointer.size());
        std::string token;
        for (std::size_t i = 0; i < end; ++i) {
            if (pointer[i] == '~' && i + 1 < end &&
                (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
                token += pointer[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                token += pointer[i];
            }
        }
        tokens.push_back(std::move(token));
        pointer.remove_prefix(end);
    }
    return tokens;
}

// Walks the SAX events only to find repeated keys; the value itself is built
// by nlohmann's own parser. Only the containers on the way to the watched
// value are kept as frames; below a branch off that way a count is enough,
// and below the watched value one bit per container plus each open object's
// keys. So the walk takes memory linear in the text, however deep it nests.
class RepeatFinder final : public nlohmann::json_sax<json::Value> {
public:
    explicit RepeatFinder(std::vector<std::string> watched) : m_watched(std::move(watched)) {}

    bool found = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        if (m_off_depth > 0)
            return true;
        if (!m_under_is_object.empty()) {
            if (!m_under_keys.back().insert(key).second)
                found = true;
            return true;
        }
        m_way.back().last_key = key;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Place { off, way, watched_or_under };

    // A container whose path is a leading part of the watched pointer.
    struct WayFrame {
        bool object;
        std::size_t index = 0;
        std::string last_key;
    };

    // Where the value that starts now lies.
    Place next_place() {
        if (m_off_depth > 0)
            return Place::off;
        if (!m_under_is_object.empty())
            return Place::watched_or_under;
        if (m_way.empty())
            return m_watched.empty() ? Place::watched_or_under : Place::way;
        WayFrame& parent = m_way.back();
        std::size_t index = parent.index++;
        const std::string& token = m_watched[m_way.size() - 1];
        bool same = parent.object ? token == parent.last_key : token == std::to_string(index);
        if (!same)
            return Place::off;
        return m_way.size() == m_watched.size() ? Place::watched_or_under : Place::way;
    }
    bool value() {
        (void)next_place();
        return true;
    }
    bool open(bool object) {
        switch (next_place()) {
        case Place::off:
            ++m_off_depth;
            break;
        case Place::way:
            m_way.push_back(WayFrame{object, 0, {}});
            break;
        case Place::watched_or_under:
            m_under_is_object.push_back(object);
            if (object)
                m_under_keys.emplace_back();
            break;
        }
        return true;
    }
    bool close() {
        if (m_off_depth > 0) {
            --m_off_depth;
        } else if (!m_under_is_object.empty()) {
            if (m_under_is_object.back())
                m_under_keys.pop_back();
            m_under_is_object.pop_back();
        } else {
            m_way.pop_back();
        }
        return true;
    }

    std::vector<std::string> m_watched;
    std::vector<WayFrame> m_way;
    std::size_t m_off_depth = 0;
    std::vector<bool> m_under_is_object;
    std::vector<std::set<std::string>> m_under_keys;
};

} // namespace

std::optional<CheckedJson> parse_checked_json(std::string_view text, std::string_view watched) {
    CheckedJson checked;
    try {
        checked.value = json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
        if (checked.value.is_discarded())
            return std::nullopt;
        RepeatFinder finder(pointer_tokens(watched));
        if (!json::Value::sax_parse(text, &finder))
            return std::nullopt;
        checked.repeats = finder.found;
    } catch (const std::exception&) {
        // Numbers beyond double's range throw even without exceptions.
        return std::nullopt;
    }
    return checked;
}

} // namespace lumisong::lyrics
