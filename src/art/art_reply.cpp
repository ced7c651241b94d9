#include "art/art_reply.h"

namespace lumisong {

ArtResponse make_art_response(int status, std::string body) {
    if (status != 200)
        body.clear();
    // Only PNG starts with 0x89; everything else is left to the web view's
    // sniffing under the JPEG label.
    const bool png = !body.empty() && static_cast<unsigned char>(body.front()) == 0x89;
    ArtResponse response;
    response.status = status;
    response.headers = {
        {"content-type", png ? "image/png" : "image/jpeg"},
        {"cache-control", "public, max-age=86400"},
    };
    response.body = std::move(body);
    return response;
}

void art_response(ArtReply& reply, int status, std::string body) {
    reply.respond(make_art_response(status, std::move(body)));
}

void fail_unanswered(ArtResponder& responder) noexcept {
    try {
        responder.respond(make_art_response(500, {}));
    } catch (...) {
        // Out of memory while building a few short strings: nothing is left
        // to answer with. The responder is released all the same.
    }
}

} // namespace lumisong
