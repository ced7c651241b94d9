// The control endpoints under "/__test/": the HTTP face of the in-process
// API, for tests that run the server as its own process (the page's tests in
// node, WebDriver). Every reply is JSON; a bad request answers 400 with
// {"error": "..."}.
//
// POST /__test/fault takes one object: "endpoint" (required; "*" for all),
// then any of "times", "skip", "when" (an object of pairs that a request must
// carry), "payload" (JSON text or any JSON value), "close", "status", "reason", "body",
// "contentType", "raw", "envelope" (a name of envelope_fault_name), "code", "message",
// "missingField", "redirect" (hops), "redirectLoop", "redirectRelative",
// "redirectStatus", "delayMs", "hold", "drop", "chunked", "declaredLength",
// "cutOff", "closeMidBody", "closeAfter" and "stallAfter" (a byte count or
// "half"), "stallMs", "throttleBytes", "throttleIntervalMs", "endless",
// "noRanges", "extraBytes". The names match the fields of Fault.
//
// POST /__test/connects takes {"hang": true, "forMs": N}: every connect
// hangs, as on a network that lost the server, for N ms. Without forMs the
// hang lasts until answer_connects() in the process: no request can reach
// this endpoint meanwhile, so {"hang": false} only serves those that come
// before.
//
// POST /__test/route takes {"lost": true, "forMs": N}: every request but the
// control ones is answered 404 "404 page not found" in plain text, as by a
// reverse proxy whose route to the server is gone while it restarts, for N
// ms (without forMs, until {"lost": false}).

#include "support/test_music_server.h"
#include "support/test_music_server_library.h"

#include <nlohmann/json.hpp>

namespace lumisong::testing {

namespace {

struct BadRequest {
    std::string text;
};

HttpResponse json_reply(const nlohmann::json& value, int status = 200) {
    HttpResponse response = HttpResponse::json(value.dump(), status);
    // The page's tests call from another origin.
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return response;
}

std::size_t byte_count(const nlohmann::json& value, const char* key) {
    if (value.is_string() && value.get<std::string>() == "half")
        return Fault::half;
    if (value.is_number_unsigned())
        return value.get<std::size_t>();
    throw BadRequest{std::string(key) + " must be a byte count or \"half\""};
}

template <class T> T get(const nlohmann::json& object, const char* key, T fallback) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw BadRequest{std::string("bad value for ") + key};
    }
}

Fault fault_from_json(const nlohmann::json& object) {
    Fault fault;
    fault.times = get<int>(object, "times", -1);
    fault.skip = get<int>(object, "skip", 0);
    if (auto when = object.find("when"); when != object.end()) {
        if (!when->is_object())
            throw BadRequest{"when must be an object of pairs"};
        for (const auto& [name, value] : when->items()) {
            if (!value.is_string())
                throw BadRequest{"the values of when must be strings"};
            fault.only_with.emplace_back(name, value.get<std::string>());
        }
    }
    if (auto payload = object.find("payload"); payload != object.end())
        fault.payload = payload->is_string() ? payload->get<std::string>() : payload->dump();
    fault.close = get<bool>(object, "close", false);
    if (object.contains("status"))
        fault.status = get<int>(object, "status", 200);
    if (object.contains("reason"))
        fault.reason = get<std::string>(object, "reason", "");
    if (object.contains("body"))
        fault.body = get<std::string>(object, "body", "");
    fault.content_type = get<std::string>(object, "contentType", "");
    if (object.contains("raw"))
        fault.raw = get<std::string>(object, "raw", "");
    if (object.contains("envelope")) {
        auto name = get<std::string>(object, "envelope", "");
        fault.envelope = envelope_fault_from_name(name);
        if (!fault.envelope)
            throw BadRequest{"unknown envelope fault: " + name};
    }
    fault.error_code = get<int>(object, "code", fault.error_code);
    fault.error_message = get<std::string>(object, "message", fault.error_message);
    fault.missing_field = get<std::string>(object, "missingField", fault.missing_field);
    fault.redirect_hops = get<int>(object, "redirect", 0);
    fault.redirect_loop = get<bool>(object, "redirectLoop", false);
    if (get<bool>(object, "redirectRelative", false))
        fault.redirect_location = RedirectLocation::Relative;
    fault.redirect_status = get<int>(object, "redirectStatus", 302);
    fault.delay = std::chrono::milliseconds(get<long>(object, "delayMs", 0));
    fault.hold = get<bool>(object, "hold", false);
    fault.drop = get<bool>(object, "drop", false);
    fault.chunked = get<bool>(object, "chunked", false);
    if (object.contains("declaredLength"))
        fault.declared_length = get<std::uint64_t>(object, "declaredLength", 0);
    fault.cut_off = get<bool>(object, "cutOff", false);
    if (get<bool>(object, "closeMidBody", false))
        fault.close_after = Fault::half;
    if (object.contains("closeAfter"))
        fault.close_after = byte_count(object["closeAfter"], "closeAfter");
    if (object.contains("stallAfter"))
        fault.stall_after = byte_count(object["stallAfter"], "stallAfter");
    fault.stall_for = std::chrono::milliseconds(get<long>(object, "stallMs", 0));
    fault.throttle_bytes = get<std::size_t>(object, "throttleBytes", 0);
    fault.throttle_interval = std::chrono::milliseconds(get<long>(object, "throttleIntervalMs", 0));
    fault.endless = get<bool>(object, "endless", false);
    fault.no_ranges = get<bool>(object, "noRanges", false);
    fault.extra_bytes = get<std::size_t>(object, "extraBytes", 0);
    return fault;
}

} // namespace

HttpResponse TestMusicServer::handle_control(const HttpRequest& request) {
    std::string_view path = request.path;
    path = path.substr(path.find("/__test/") + 8);
    if (request.method == "OPTIONS") {
        HttpResponse response = json_reply(nlohmann::json::object(), 204);
        response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
        return response;
    }
    const bool post = request.method == "POST";
    try {
        if (post && path == "fault") {
            nlohmann::json object = nlohmann::json::parse(request.body, nullptr, false);
            if (!object.is_object())
                throw BadRequest{"the body must be a JSON object"};
            auto endpoint = get<std::string>(object, "endpoint", "");
            if (endpoint.empty())
                throw BadRequest{"missing endpoint"};
            set_fault(endpoint, fault_from_json(object));
            return json_reply({{"ok", true}});
        }
        if (post && path == "clear-faults") {
            clear_faults();
            return json_reply({{"ok", true}});
        }
        if (post && path == "connects") {
            nlohmann::json object = nlohmann::json::parse(request.body, nullptr, false);
            if (!object.is_object() || !object.contains("hang") || !object["hang"].is_boolean())
                throw BadRequest{"the body must be {\"hang\": true or false}"};
            if (!object["hang"].get<bool>()) {
                answer_connects();
                return json_reply({{"ok", true}});
            }
            // In force before the answer goes out, over the one connection
            // the hang spares; it closes after the answer.
            hang_connects(std::chrono::milliseconds(get<long>(object, "forMs", 0)));
            HttpResponse response = json_reply({{"ok", true}});
            response.close = true;
            return response;
        }
        if (post && path == "route") {
            nlohmann::json object = nlohmann::json::parse(request.body, nullptr, false);
            if (!object.is_object() || !object.contains("lost") || !object["lost"].is_boolean())
                throw BadRequest{"the body must be {\"lost\": true or false}"};
            if (object["lost"].get<bool>())
                lose_route(std::chrono::milliseconds(get<long>(object, "forMs", 0)));
            else
                find_route();
            return json_reply({{"ok", true}});
        }
        if (post && path == "release") {
            release();
            return json_reply({{"ok", true}});
        }
        if (post && path == "reset") {
            reset();
            return json_reply({{"ok", true}});
        }
        if (post && path == "clear-requests") {
            clear_requests();
            return json_reply({{"ok", true}});
        }
        if (request.method == "GET" && path == "held")
            return json_reply({{"held", held()}});
        if (request.method == "GET" && path == "requests") {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& entry : requests()) {
                auto pairs_json = [](const auto& pairs) {
                    nlohmann::json out = nlohmann::json::array();
                    for (const auto& [name, value] : pairs)
                        out.push_back({name, value});
                    return out;
                };
                list.push_back({{"method", entry.method},
                                {"endpoint", entry.endpoint},
                                {"path", entry.path},
                                {"query", entry.raw_query},
                                {"hop", entry.hop},
                                {"pairs", pairs_json(entry.pairs)},
                                {"headers", pairs_json(entry.headers)}});
            }
            return json_reply(list);
        }
        if (request.method == "GET" && path == "scrobbles") {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& s : scrobbles())
                list.push_back({{"id", s.id},
                                {"submission", s.submission},
                                {"time", s.time ? nlohmann::json(*s.time) : nlohmann::json()}});
            return json_reply(list);
        }
    } catch (const BadRequest& bad) {
        return json_reply({{"error", bad.text}}, 400);
    }
    return json_reply({{"error", "unknown control request"}}, 404);
}

} // namespace lumisong::testing
