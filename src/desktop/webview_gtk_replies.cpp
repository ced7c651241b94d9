// Answers to the page: scheme responses and the texts of invalid arguments.

#include "desktop/webview_gtk.h"

namespace lumisong::platform::gtk {

// Turns WebKit's scheme requests into plain values and plain responses back into WebKit's, and
// builds the JSON and error texts that host operations send to the page. A response travels from
// bytes to a stream to an answer object, and each local reference is dropped once the next object
// holds its own.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    GBytes* bytes =
        response.static_body.data()
            ? g_bytes_new_static(response.static_body.data(), response.static_body.size())
            : g_bytes_new(response.body.data(), response.body.size());
    gsize length = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    if (!response.content_type.empty())
        webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

SchemeRequest scheme_request_of(WebKitURISchemeRequest* request) {
    SchemeRequest out;
    if (const char* path = webkit_uri_scheme_request_get_path(request))
        out.path = path;
    const char* whole = webkit_uri_scheme_request_get_uri(request);
    out.uri = whole ? whole : "";
    std::string_view uri = out.uri;
    // The fragment is cut first so that a question mark inside it is not taken for a query:
    // /a?x=1#b?c gives x=1, and /a#b?c gives none. out.uri keeps the whole address.
    if (auto hash = uri.find('#'); hash != std::string_view::npos)
        uri = uri.substr(0, hash);
    if (auto question = uri.find('?'); question != std::string_view::npos)
        out.query = std::string(uri.substr(question + 1));
    return out;
}

std::string json_quoted(std::string_view text) {
    // The library adds the quotes and escapes, so the result can be placed in script or JSON text
    // as it is.
    return nlohmann::json(std::string(text)).dump();
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

// A required text argument of a host operation.
Result<std::string> text_argument(const nlohmann::json& args, std::string_view command,
                                  const char* key) {
    auto it = args.is_object() ? args.find(key) : args.end();
    // The object test comes first, so args of another type are reported as a missing key.
    if (!args.is_object() || it == args.end())
        return fail(invalid_args(
            key, command, "command " + std::string(command) + " missing required key " + key));
    // No conversion is tried: a title of 5 fails with "invalid type: number, expected a string".
    // An empty string is accepted.
    if (!it->is_string())
        return fail(invalid_args(
            key, command, "invalid type: " + std::string(it->type_name()) + ", expected a string"));
    return it->get<std::string>();
}

} // namespace lumisong::platform::gtk
