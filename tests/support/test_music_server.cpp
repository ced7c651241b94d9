/*
 * Answers the requests that the HTTP server passes to the handler, turning scripted faults into
 * spoiled replies. handle() logs a request, then settles a lost route, redirect hops, proxy login
 * and path prefix before it picks a destination. A /rest call goes on to handle_rest(), which
 * takes a fault, checks the login, asks the library, wraps the result in an envelope and applies
 * the delivery settings last. Faults, log, library and route time share m_mutex, which is not
 * recursive: it is taken for short stretches, and take_fault() must be called without it.
 */
#include "support/test_music_server.h"

#include "base/base64.h"
#include "support/fixtures.h"
#include "support/test_music_server_library.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <openssl/evp.h>

namespace lumisong::testing {

namespace {

// Read in both directions by the two lookup functions below, so a new enumerator needs its row
// here and a larger array size. A size larger than the rows would still compile and fill the rest
// with Failed and an empty name.
constexpr std::array<std::pair<EnvelopeFault, std::string_view>, 11> envelope_names{{
    {EnvelopeFault::Failed, "failed"},
    {EnvelopeFault::FailedWithoutError, "failed-without-error"},
    {EnvelopeFault::FailedMessageNumber, "failed-message-number"},
    {EnvelopeFault::FailedEmptyMessage, "failed-empty-message"},
    {EnvelopeFault::StatusUpperOk, "status-upper-ok"},
    {EnvelopeFault::StatusTrue, "status-true"},
    {EnvelopeFault::PayloadMissing, "payload-missing"},
    {EnvelopeFault::PayloadNull, "payload-null"},
    {EnvelopeFault::PayloadWrongType, "payload-wrong-type"},
    {EnvelopeFault::RecordMissingField, "record-missing-field"},
    {EnvelopeFault::NotAnObject, "not-an-object"},
}};

// Lowercase digits matter: authenticate() lowers the client's token before comparing it with this
// result.
std::string md5_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: a byte 0xaf becomes "a" then "f". The digest is unsigned, so both
        // indexes stay within 0 to 15.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "enc:" followed by hex is the Subsonic way of hiding a plain password.
std::string decode_password(const std::string& p) {
    // Text without the prefix is taken as the password itself.
    if (p.rfind("enc:", 0) != 0)
        return p;
    std::string out;
    // Starts after the four characters of "enc:" and reads two digits per byte: "enc:64656d6f"
    // gives "demo". A single digit left at the end is dropped, and a pair that does not start with
    // a hex digit leaves the value 0.
    for (std::size_t i = 4; i + 1 < p.size(); i += 2) {
        unsigned value = 0;
        std::from_chars(p.data() + i, p.data() + i + 2, value, 16);
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// Holds what successful and failed replies have in common; the caller adds the payload or the
// error member.
OrderedJson envelope(std::string_view status) {
    OrderedJson env;
    env["status"] = status;
    env["version"] = "1.16.1";
    env["type"] = "lumisong-test";
    env["serverVersion"] = "0.1.0 (test)";
    env["openSubsonic"] = true;
    return env;
}

// Searches depth first and tests an object's own key before its members, so an outer record loses
// its "id" before a nested one does. In a list of two albums the first loses the key and the
// second stays whole. The true result ends the search at every level above.
bool erase_first(OrderedJson& value, const std::string& key) {
    if (value.is_object()) {
        if (value.contains(key)) {
            value.erase(key);
            return true;
        }
        for (auto& [name, member] : value.items())
            if (erase_first(member, key))
                return true;
    } else if (value.is_array()) {
        for (auto& element : value)
            if (erase_first(element, key))
                return true;
    }
    return false;
}

// Needs fault.envelope to be set. payload_key is empty when the reply carries no payload, and then
// the payload cases leave the envelope as it was.
void apply_envelope_fault(OrderedJson& env, const std::string& payload_key, const Fault& fault) {
    // A failed envelope carries no payload, so the member goes together with the status change.
    auto fail = [&] {
        env["status"] = "failed";
        if (!payload_key.empty())
            env.erase(payload_key);
    };
    switch (*fault.envelope) {
    case EnvelopeFault::Failed:
        fail();
        env["error"] = {{"code", fault.error_code}, {"message", fault.error_message}};
        break;
    case EnvelopeFault::FailedWithoutError:
        fail();
        // The reply may have failed on its own, for instance on a wrong password, and would then
        // still hold an error.
        env.erase("error");
        break;
    case EnvelopeFault::FailedMessageNumber:
        fail();
        env["error"] = {{"code", fault.error_code}, {"message", 42}};
        break;
    case EnvelopeFault::FailedEmptyMessage:
        fail();
        env["error"] = {{"code", fault.error_code}, {"message", ""}};
        break;
    case EnvelopeFault::StatusUpperOk:
        // The payload stays in place here and in the next case, so the status is the one thing
        // wrong with the reply.
        env["status"] = "OK";
        break;
    case EnvelopeFault::StatusTrue:
        env["status"] = true;
        break;
    case EnvelopeFault::PayloadMissing:
        if (!payload_key.empty())
            env.erase(payload_key);
        break;
    case EnvelopeFault::PayloadNull:
        if (!payload_key.empty())
            env[payload_key] = nullptr;
        break;
    case EnvelopeFault::PayloadWrongType:
        if (!payload_key.empty())
            env[payload_key] = "unexpected";
        break;
    case EnvelopeFault::RecordMissingField:
        // The contains() test comes first because operator[] would add a missing member as null.
        if (!payload_key.empty() && env.contains(payload_key))
            erase_first(env[payload_key], fault.missing_field);
        break;
    case EnvelopeFault::NotAnObject:
        break; // handled by the caller: there is no envelope object left
    }
}

std::string guess_content_type(const Fault& fault, std::string_view body) {
    if (!fault.content_type.empty())
        return fault.content_type;
    // Looks at the first character alone, so a page that starts with a blank counts as JSON, as
    // does an empty body.
    return !body.empty() && body.front() == '<' ? "text/html; charset=utf-8" : "application/json";
}

// Fault fields that change the delivery of a reply.
void apply_delivery(HttpResponse& response, const Fault& fault) {
    response.delay = fault.delay;
    response.hold = fault.hold;
    response.drop = fault.drop;
    // Joined with "or" so that a close already asked for by the reply survives a fault that does
    // not mention it. The plain assignments above overwrite instead.
    response.close = response.close || fault.close;
    if (fault.raw)
        response.raw = fault.raw;
    if (fault.chunked)
        response.framing = Framing::Chunked;
    if (fault.declared_length)
        response.content_length = fault.declared_length;
    response.stall_after = fault.stall_after;
    response.stall_for = fault.stall_for;
    response.close_after = fault.close_after;
    response.throttle_bytes = fault.throttle_bytes;
    response.throttle_interval = fault.throttle_interval;
    // A body without end has no length to announce, so chunked framing is forced whatever the
    // fault said about framing.
    if (fault.endless) {
        response.endless = true;
        response.framing = Framing::Chunked;
    }
}

// substr() stops at the end of the text, so a text shorter than the prefix compares unequal rather
// than reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The chain's shape, carried from hop to hop in the path: the hop count or "L"
// for a loop, "a" or "r" for an absolute or relative Location, the status.
struct HopSpec {
    int hops = 0;
    bool loop = false;
    bool relative = false;
    int status = 302;
};

// redirect(11) gives "11a302", and a relative loop gives "Lr302". The letter in the middle also
// keeps the two numbers apart for parse_hop_spec().
std::string hop_spec_text(const Fault& fault) {
    return (fault.redirect_loop ? std::string("L") : std::to_string(fault.redirect_hops)) +
           (fault.redirect_location == RedirectLocation::Relative ? "r" : "a") +
           std::to_string(fault.redirect_status);
}

// Reads what hop_spec_text() wrote. For "11a302" the number stops at "a", leaving "a302" for the
// letter and the status. Parts that are absent keep the defaults of HopSpec.
HopSpec parse_hop_spec(std::string_view text) {
    HopSpec spec;
    if (!text.empty() && text.front() == 'L') {
        spec.loop = true;
        text.remove_prefix(1);
    } else {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), spec.hops);
        (void)ec;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    if (!text.empty()) {
        spec.relative = text.front() == 'r';
        text.remove_prefix(1);
        std::from_chars(text.data(), text.data() + text.size(), spec.status);
    }
    return spec;
}

} // namespace

// The match is exact, including case; an unknown name gives nullopt.
std::optional<EnvelopeFault> envelope_fault_from_name(std::string_view name) {
    for (const auto& [fault, text] : envelope_names)
        if (text == name)
            return fault;
    return std::nullopt;
}

// The view points at a string literal of the table, so it stays valid after the call.
std::string_view envelope_fault_name(EnvelopeFault fault) {
    for (const auto& [kind, text] : envelope_names)
        if (kind == fault)
            return text;
    return "";
}

// ---- Fault ------------------------------------------------------------------

Fault Fault::http_status(int status, std::optional<std::string> reason, std::string body) {
    // The body is set even when it is empty, so the endpoint's own body is not sent along with the
    // new status.
    Fault fault;
    fault.status = status;
    fault.reason = std::move(reason);
    fault.body = std::move(body);
    return fault;
}

// With no status set, handle_rest() sends this body with 200.
Fault Fault::raw_body(std::string body, std::string content_type) {
    Fault fault;
    fault.body = std::move(body);
    fault.content_type = std::move(content_type);
    return fault;
}

// The endpoint still runs, with its effects on the library; the bytes take the place of its reply
// at delivery.
Fault Fault::raw_bytes(std::string bytes) {
    Fault fault;
    fault.raw = std::move(bytes);
    return fault;
}

Fault Fault::envelope_fault(EnvelopeFault kind) {
    Fault fault;
    fault.envelope = kind;
    return fault;
}

Fault Fault::server_error(int code, std::string message) {
    Fault fault = envelope_fault(EnvelopeFault::Failed);
    fault.error_code = code;
    fault.error_message = std::move(message);
    return fault;
}

Fault Fault::missing(std::string field) {
    Fault fault = envelope_fault(EnvelopeFault::RecordMissingField);
    fault.missing_field = std::move(field);
    return fault;
}

// With 0 hops this does nothing, since handle_rest() asks for more than 0.
Fault Fault::redirect(int hops, RedirectLocation location) {
    Fault fault;
    fault.redirect_hops = hops;
    fault.redirect_location = location;
    return fault;
}

Fault Fault::redirect_forever() {
    Fault fault;
    fault.redirect_loop = true;
    return fault;
}

Fault Fault::delayed(std::chrono::milliseconds delay) {
    Fault fault;
    fault.delay = delay;
    return fault;
}

Fault Fault::held() {
    Fault fault;
    fault.hold = true;
    return fault;
}

// The call reaches the library before the connection is dropped, so a change it makes there can
// stick although the client gets no answer.
Fault Fault::dropped() {
    Fault fault;
    fault.drop = true;
    return fault;
}

Fault Fault::close_mid_body() {
    Fault fault;
    fault.close_after = half;
    return fault;
}

// Only a flag, because the body's size is not known until handle_rest() has built the reply.
Fault Fault::cut_off_body() {
    Fault fault;
    fault.cut_off = true;
    return fault;
}

Fault Fault::stalled(std::size_t after_bytes, std::chrono::milliseconds duration) {
    Fault fault;
    fault.stall_after = after_bytes;
    fault.stall_for = duration;
    return fault;
}

Fault Fault::throttled(std::size_t bytes, std::chrono::milliseconds interval) {
    Fault fault;
    fault.throttle_bytes = bytes;
    fault.throttle_interval = interval;
    return fault;
}

Fault Fault::chunked_body() {
    Fault fault;
    fault.chunked = true;
    return fault;
}

Fault Fault::endless_body() {
    Fault fault;
    fault.endless = true;
    return fault;
}

Fault Fault::without_ranges() {
    Fault fault;
    fault.no_ranges = true;
    return fault;
}

Fault Fault::grown(std::size_t extra_bytes) {
    Fault fault;
    fault.extra_bytes = extra_bytes;
    return fault;
}

// Works on a copy, so one fault can serve as the base for several. A count of 0 does not mean "no
// requests": take_fault() counts down positive values only, so such a fault stays until it is
// cleared.
Fault Fault::limited(int count) const {
    Fault copy = *this;
    copy.times = count;
    return copy;
}

// Adds to the pairs already there; after two calls a request must carry both.
Fault Fault::when(std::string name, std::string value) const {
    Fault copy = *this;
    copy.only_with.emplace_back(std::move(name), std::move(value));
    return copy;
}

// Replaces an earlier count rather than adding to it.
Fault Fault::after(int count) const {
    Fault copy = *this;
    copy.skip = count;
    return copy;
}

// The text is not parsed until a request is served; text that is not JSON then shows up as a 500
// reply.
Fault Fault::with_payload(std::string json_text) {
    Fault fault;
    fault.payload = std::move(json_text);
    return fault;
}

std::string signed_rest_url(const TestMusicServer& server, std::string_view endpoint,
                            const QueryPairs& pairs, std::string_view salt) {
    return signed_rest_url(server.base_url(), server.options().user, server.options().password,
                           endpoint, pairs, salt);
}

std::string signed_rest_url(std::string_view base_url, std::string_view user,
                            std::string_view password, std::string_view endpoint,
                            const QueryPairs& pairs, std::string_view salt) {
    // The token hashes the password followed by the salt, in the same order as authenticate()
    // does; swapping them would give error 40.
    QueryPairs all = {
        {"u", std::string(user)}, {"t", md5_hex(std::string(password) + std::string(salt))},
        {"s", std::string(salt)}, {"v", "1.16.1"},
        {"c", "Lumisong"},        {"f", "json"}};
    all.insert(all.end(), pairs.begin(), pairs.end());
    // The base address must come without a trailing slash, as base_url() returns it, or the path
    // would hold two.
    std::string url = std::string(base_url) + "/rest/" + std::string(endpoint);
    char separator = '?';
    for (const auto& [name, value] : all) {
        url += separator + form_encode(name) + "=" + form_encode(value);
        separator = '&';
    }
    return url;
}

// ---- LoggedRequest ------------------------------------------------------------

QueryPairs LoggedRequest::endpoint_pairs() const {
    QueryPairs out;
    for (const auto& pair : pairs) {
        const auto& name = pair.first;
        if (name == "u" || name == "t" || name == "s" || name == "v" || name == "c" ||
            name == "f" || name == "p")
            continue;
        out.push_back(pair);
    }
    return out;
}

// Returns the first value of a repeated name; read `pairs` to see the others.
std::optional<std::string> LoggedRequest::param(std::string_view name) const {
    for (const auto& [key, value] : pairs)
        if (key == name)
            return value;
    return std::nullopt;
}

// ---- TestMusicServer ------------------------------------------------------------

TestMusicServer::TestMusicServer(TestMusicServerOptions options) : m_options(std::move(options)) {
    if (m_options.fixtures.empty())
        m_options.fixtures = fixture_dir();
    // Trailing slashes go first, so "/" ends up as no prefix at all, while "nd/" becomes "nd" and
    // then "/nd". The prefix checks in handle() rely on this form.
    while (!m_options.prefix.empty() && m_options.prefix.back() == '/')
        m_options.prefix.pop_back();
    if (!m_options.prefix.empty() && m_options.prefix.front() != '/')
        m_options.prefix.insert(m_options.prefix.begin(), '/');
    // Built before the HTTP server, whose handler uses the library.
    m_library = std::make_unique<MusicLibrary>(m_options.fixtures / "library", m_options.user,
                                               m_options.generate_songs, m_options.seed);
    m_http = std::make_unique<HttpTestServer>(
        [this](const HttpRequest& request) { return handle(request); }, m_options.port);
}

// Defined here because the header only declares MusicLibrary, and unique_ptr needs the complete
// type to delete it.
TestMusicServer::~TestMusicServer() {
    // Stop the threads before the members they use go away.
    m_http->stop();
}

std::string TestMusicServer::origin() const {
    return m_http->base_url();
}

std::string TestMusicServer::base_url() const {
    return m_http->base_url() + m_options.prefix;
}

std::uint16_t TestMusicServer::port() const {
    return m_http->port();
}

// Keeps one entry per name. Setting a fault again also restarts its skip and times counts, as the
// whole value is replaced.
void TestMusicServer::set_fault(const std::string& endpoint, Fault fault) {
    std::lock_guard lock(m_mutex);
    for (auto& [name, existing] : m_faults)
        if (name == endpoint) {
            existing = std::move(fault);
            return;
        }
    m_faults.emplace_back(endpoint, std::move(fault));
}

void TestMusicServer::clear_fault(const std::string& endpoint) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_faults, [&](const auto& entry) { return entry.first == endpoint; });
}

void TestMusicServer::clear_faults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

// Finds the fault for this request and uses up one of its counts, so it must be called once per
// request. With after(1).once() the first request passes, the second gets the fault and removes
// it, and the third passes again.
std::optional<Fault> TestMusicServer::take_fault(const std::string& endpoint,
                                                 const HttpRequest& request) {
    std::lock_guard lock(m_mutex);
    // Name and value must both be equal. An empty only_with matches every request.
    auto matches = [&](const Fault& fault) {
        return std::all_of(fault.only_with.begin(), fault.only_with.end(), [&](const auto& pair) {
            return std::find(request.query.begin(), request.query.end(), pair) !=
                   request.query.end();
        });
    };
    auto pick = [&](const std::string& name) {
        return std::find_if(m_faults.begin(), m_faults.end(),
                            [&](const auto& e) { return e.first == name && matches(e.second); });
    };
    // A fault under the endpoint's own name wins; "*" is tried when there is none or its pairs do
    // not match.
    auto it = pick(endpoint);
    if (it == m_faults.end())
        it = pick("*");
    if (it == m_faults.end())
        return std::nullopt;
    // A request let through here gets no fault at all, not even the one for "*", and does not
    // count against times.
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    // Copied before the countdown, which may erase the entry that the iterator points to.
    Fault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0)
        m_faults.erase(it);
    return fault;
}

void TestMusicServer::release() {
    m_http->release_held();
}

std::size_t TestMusicServer::held() const {
    return m_http->held();
}

bool TestMusicServer::wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const {
    return m_http->wait_for_held(count, timeout);
}

// Returns a copy, so requests that arrive later do not change what the caller holds.
std::vector<LoggedRequest> TestMusicServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::vector<LoggedRequest> TestMusicServer::requests_for(std::string_view endpoint) const {
    std::lock_guard lock(m_mutex);
    std::vector<LoggedRequest> out;
    for (const auto& entry : m_log)
        if (entry.endpoint == endpoint)
            out.push_back(entry);
    return out;
}

void TestMusicServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

bool TestMusicServer::wait_for_requests(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Waiting gives up the lock, which lets handle() append. The size is tested before the first
    // wait, so a log that is already long enough returns at once.
    return m_logged.wait_for(lock, timeout, [&] { return m_log.size() >= count; });
}

std::vector<Scrobble> TestMusicServer::scrobbles() const {
    std::lock_guard lock(m_mutex);
    return m_library->scrobbles();
}

void TestMusicServer::hang_connects(std::chrono::milliseconds lasting) {
    m_http->hang_connects(lasting);
}

void TestMusicServer::answer_connects() {
    m_http->answer_connects();
}

void TestMusicServer::lose_route(std::chrono::milliseconds lasting) {
    std::lock_guard lock(m_mutex);
    // A duration of zero or less becomes the latest possible time, which makes "until
    // find_route()" the same comparison in handle() as a timed loss.
    m_route_back = lasting.count() > 0 ? std::chrono::steady_clock::now() + lasting
                                       : std::chrono::steady_clock::time_point::max();
}

void TestMusicServer::find_route() {
    std::lock_guard lock(m_mutex);
    m_route_back.reset();
}

void TestMusicServer::reset() {
    {
        // The state is replaced before held replies are released, so a client that goes on after
        // its release does not meet the old faults. The same options and seed rebuild the library.
        std::lock_guard lock(m_mutex);
        m_faults.clear();
        m_route_back.reset();
        m_log.clear();
        m_library = std::make_unique<MusicLibrary>(m_options.fixtures / "library", m_options.user,
                                                   m_options.generate_songs, m_options.seed);
    }
    m_http->release_held();
    m_http->answer_connects();
}

HttpResponse TestMusicServer::hop_redirect(int next, const std::string& spec_text,
                                           const std::string& target, bool relative,
                                           int status) const {
    // Hop 2 of "3a302" for "/rest/ping" becomes "/__hop/2/3a302/rest/ping". The target still holds
    // the prefix, so an absolute address is built from origin(), not base_url().
    std::string location = "/__hop/" + std::to_string(next) + "/" + spec_text + target;
    return HttpResponse::redirect(status, relative ? location : origin() + location);
}

HttpResponse TestMusicServer::handle(const HttpRequest& request) {
    std::string_view path = request.path;
    // Comes before the log and the route check, so a test can still steer the server while its
    // route is lost.
    if (starts_with(path, "/__test/") ||
        (!m_options.prefix.empty() && starts_with(path, m_options.prefix + "/__test/")))
        return handle_control(request);

    // Redirect hops carry their place in the chain in the path:
    // "/__hop/<hop>/<hops or L for a loop>" before the original target.
    int hop = 0;
    std::string hops_text;
    std::string original_target = request.target;
    if (starts_with(path, "/__hop/")) {
        // Starts after the 7 characters of "/__hop/". From "2/3a302/rest/ping" the hop is 2 and
        // the text between the slashes is "3a302". Without a second slash nothing is cut and hop
        // stays 0.
        std::string_view rest = path.substr(7);
        auto slash = rest.find('/');
        auto slash2 = slash == std::string_view::npos ? slash : rest.find('/', slash + 1);
        if (slash2 != std::string_view::npos) {
            std::from_chars(rest.data(), rest.data() + slash, hop);
            hops_text = std::string(rest.substr(slash + 1, slash2 - slash - 1));
            // Keeps the second slash as the start of the original path: 7 + 7 = 14 characters go,
            // and "/rest/ping" is left.
            const std::size_t cut = 7 + slash2;
            path = path.substr(cut);
            original_target = request.target.substr(cut);
        }
    }

    std::string_view local = path;
    bool in_prefix = true;
    if (!m_options.prefix.empty()) {
        // The character after the prefix must be a slash or the end: with "/nd", the path
        // "/nd/rest/ping" belongs to it and "/ndx/rest/ping" does not.
        in_prefix =
            starts_with(local, m_options.prefix) &&
            (local.size() == m_options.prefix.size() || local[m_options.prefix.size()] == '/');
        if (in_prefix)
            local.remove_prefix(m_options.prefix.size());
    }
    std::string endpoint;
    if (in_prefix && starts_with(local, "/rest/")) {
        // "/rest/getAlbum.view" gives "getAlbum". A bare "/rest/" leaves the endpoint empty and
        // ends as a 404 below.
        endpoint = std::string(local.substr(6));
        if (endpoint.ends_with(".view"))
            endpoint.resize(endpoint.size() - 5);
    }
    bool route_lost = false;
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        // Logged before any answer is chosen, so refused requests and redirect hops show up too.
        // The path still holds its hop part.
        m_log.push_back({request.method, endpoint, request.path, request.raw_query, request.query,
                         request.headers, hop, now});
        route_lost = m_route_back && now < *m_route_back;
    }
    // Called after the lock is released, so a woken thread need not wait for it. The reply has not
    // been sent at this point.
    m_logged.notify_all();
    // The proxy's own answer, as plain as a router's default.
    if (route_lost)
        return HttpResponse::text(404, "404 page not found");

    if (hop > 0) {
        // With redirect(3) the first reply leads to hop 1, hops 1 and 2 lead on, and hop 3 falls
        // through to the real reply: three redirects in all. A loop swaps between hops 1 and 2.
        auto spec = parse_hop_spec(hops_text);
        if (spec.loop || hop < spec.hops)
            return hop_redirect(spec.loop ? (hop == 1 ? 2 : 1) : hop + 1, hops_text,
                                original_target, spec.relative, spec.status);
    }
    // Sits after the hop check, so hops in the middle of a chain redirect without a login, while
    // the first request and the last hop need it.
    if (!m_options.basic_login.empty() &&
        request.header("Authorization") != "Basic " + encode_base64(m_options.basic_login)) {
        HttpResponse refused = HttpResponse::text(401, "401 Unauthorized");
        refused.headers.emplace_back("WWW-Authenticate", "Basic realm=\"proxy\"");
        return refused;
    }
    if (!in_prefix)
        return HttpResponse::text(404, "404 page not found");
    if (!endpoint.empty())
        return handle_rest(request, endpoint, hop, original_target);
    if (starts_with(local, "/img/")) {
        // The library is shared with /rest calls on other threads, so these two routes take the
        // lock as well.
        std::lock_guard lock(m_mutex);
        if (auto image = m_library->cover(local.substr(5)))
            return std::move(*image);
        return HttpResponse::text(404, "Artwork not found");
    }
    if (starts_with(local, "/share/")) {
        std::lock_guard lock(m_mutex);
        if (auto page = m_library->share_page(local.substr(7)))
            return std::move(*page);
    }
    return HttpResponse::text(404, "404 page not found");
}

HttpResponse TestMusicServer::handle_rest(const HttpRequest& request, const std::string& endpoint,
                                          int hop, const std::string& original_target) {
    std::optional<Fault> fault;
    // Requests that follow a redirect take no fault. Otherwise the last hop would be redirected
    // afresh and use up another count.
    if (hop == 0)
        fault = take_fault(endpoint, request);
    if (fault && (fault->redirect_hops > 0 || fault->redirect_loop))
        return hop_redirect(1, hop_spec_text(*fault), original_target,
                            fault->redirect_location == RedirectLocation::Relative,
                            fault->redirect_status);

    HttpResponse response;
    if (fault && (fault->status || fault->body)) {
        // A reply in place of the endpoint's: no authentication, no library.
        const std::string body = fault->body.value_or("");
        response = HttpResponse::text(fault->status.value_or(200), body,
                                      guess_content_type(*fault, body), fault->reason);
    } else {
        EndpointReply reply = authenticate(request);
        // This kind means that the login was accepted; the library's answer then replaces the
        // reply. An error from authenticate() skips the library.
        if (reply.kind == EndpointReply::Kind::Payload) {
            StreamChange change;
            if (fault) {
                change.ranges = !fault->no_ranges;
                change.extra.assign(fault->extra_bytes, '\0');
            }
            // Covers the library call and ends with this block, before the envelope is built.
            std::lock_guard lock(m_mutex);
            reply = m_library->call(endpoint, request, base_url(), change);
        }
        // The login is checked first, so an unknown endpoint with a wrong password gets error 40
        // and not this 404.
        if (reply.kind == EndpointReply::Kind::NoEndpoint)
            return HttpResponse::text(404, "404 page not found");
        // Replies such as audio go out as they are. With an envelope fault they become a JSON
        // envelope without a payload instead, so "failed" works on a stream too.
        if (reply.kind == EndpointReply::Kind::Http && !(fault && fault->envelope)) {
            response = std::move(reply.http);
        } else {
            OrderedJson env;
            std::string payload_key;
            if (reply.kind == EndpointReply::Kind::Error) {
                env = envelope("failed");
                env["error"] = {{"code", reply.error_code}, {"message", reply.error_message}};
            } else {
                env = envelope("ok");
                if (reply.kind == EndpointReply::Kind::Payload && !reply.payload_key.empty()) {
                    payload_key = reply.payload_key;
                    env[payload_key] = std::move(reply.payload);
                }
            }
            // Skipped for errors and for replies without a payload, where there is no member to
            // replace.
            if (fault && fault->payload && !payload_key.empty()) {
                // The last argument turns exceptions off, so bad text comes back as a discarded
                // value for the test below.
                OrderedJson replacement = OrderedJson::parse(*fault->payload, nullptr, false);
                if (replacement.is_discarded())
                    return HttpResponse::text(500, "the fault's payload is not JSON");
                env[payload_key] = std::move(replacement);
            }
            // Runs after the replacement, so a missing field is taken from the test's own payload
            // when there is one.
            if (fault && fault->envelope)
                apply_envelope_fault(env, payload_key, *fault);
            OrderedJson body;
            if (fault && fault->envelope == EnvelopeFault::NotAnObject)
                body["subsonic-response"] = 5;
            else
                body["subsonic-response"] = std::move(env);
            response = HttpResponse::json(body.dump());
        }
    }
    if (fault) {
        apply_delivery(response, *fault);
        // Set after apply_delivery(), so it overrides a declared length: a body of 100 bytes is
        // announced as 101.
        if (fault->cut_off)
            response.content_length = response.body.size() + 1;
    }
    return response;
}

// The first failing check decides the error, so missing parameters are reported before a wrong
// login.
EndpointReply TestMusicServer::authenticate(const HttpRequest& request) const {
    auto user = request.param("u");
    if (!user)
        return EndpointReply::error(10, "required 'u' parameter is missing");
    auto password = request.param("p");
    auto token = request.param("t");
    auto salt = request.param("s");
    // Either form of login will do. When both are sent, the password is checked and the token
    // ignored.
    if (!password && !token)
        return EndpointReply::error(10, "required 't' parameter is missing");
    if (!password && !salt)
        return EndpointReply::error(10, "required 's' parameter is missing");
    // These need only be present; their values are not looked at.
    for (const char* name : {"v", "c", "f"})
        if (!request.param(name))
            return EndpointReply::error(10, std::string("required '") + name +
                                                "' parameter is missing");
    // The checks above make the dereferences valid: without a password, both token and salt are
    // there.
    const bool valid = *user == m_options.user &&
                       (password ? decode_password(*password) == m_options.password
                                 : lower_ascii(*token) == md5_hex(m_options.password + *salt));
    if (!valid)
        return EndpointReply::error(40, "Wrong username or password");
    return EndpointReply::ok();
}

} // namespace lumisong::testing
