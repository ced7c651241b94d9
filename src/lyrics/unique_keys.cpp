#include "lyrics/unique_keys.h"

#include <set>

namespace lumisong::lyrics {

namespace {

std::string escape_pointer_segment(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Walks the SAX events only to find repeated keys; the value itself is built
// by nlohmann's own parser.
class RepeatFinder final : public nlohmann::json_sax<json::Value> {
public:
    std::vector<std::string> found;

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
        Frame& frame = m_frames.back();
        if (!frame.keys.insert(key).second && !frame.reported) {
            frame.reported = true;
            found.push_back(frame.pointer);
        }
        frame.last_key = key;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    struct Frame {
        bool object;
        std::string pointer;
        std::set<std::string> keys;
        std::string last_key;
        std::size_t index = 0;
        bool reported = false;
    };

    // The pointer of the value that starts now, and the array's count.
    std::string next_pointer() {
        if (m_frames.empty())
            return "";
        Frame& frame = m_frames.back();
        if (frame.object)
            return frame.pointer + "/" + escape_pointer_segment(frame.last_key);
        return frame.pointer + "/" + std::to_string(frame.index++);
    }
    bool value() {
        (void)next_pointer();
        return true;
    }
    bool open(bool object) {
        std::string pointer = next_pointer();
        m_frames.push_back(Frame{object, std::move(pointer), {}, {}, 0, false});
        return true;
    }
    bool close() {
        m_frames.pop_back();
        return true;
    }

    std::vector<Frame> m_frames;
};

} // namespace

bool CheckedJson::repeats_at_or_under(std::string_view pointer) const {
    for (const auto& found : repeated_key_objects)
        if (found == pointer || (found.starts_with(pointer) && found.size() > pointer.size() &&
                                 found[pointer.size()] == '/'))
            return true;
    return false;
}

std::optional<CheckedJson> parse_checked_json(std::string_view text) {
    CheckedJson checked;
    try {
        checked.value = json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
        if (checked.value.is_discarded())
            return std::nullopt;
        RepeatFinder finder;
        if (!json::Value::sax_parse(text, &finder))
            return std::nullopt;
        checked.repeated_key_objects = std::move(finder.found);
    } catch (const std::exception&) {
        // Numbers beyond double's range throw even without exceptions.
        return std::nullopt;
    }
    return checked;
}

} // namespace lumisong::lyrics
