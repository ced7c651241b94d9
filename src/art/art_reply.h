#pragma once

// The answer to one request of the `art` scheme, and the host's side that
// carries it back to the web view.

#include "base/answer_once.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumisong {

struct ArtResponse {
    int status = 200;
    // Lower-case names in a fixed order: "content-type", then "cache-control".
    std::vector<std::pair<std::string, std::string>> headers;
    // Empty for every status but 200.
    std::string body;
};

// Implemented by the window host over its scheme request. respond() is
// called exactly once, from any thread: normally a runtime worker, the thread
// that started the request when the task cannot start, or the thread that
// destroys the runtime at shutdown. The host moves the answer to its own
// thread itself. An implementation must not throw. Should it ever be
// destroyed unanswered (memory ran out while an answer was built), its
// destructor is the host's last chance to fail the request.
class ArtResponder {
public:
    virtual ~ArtResponder() = default;
    virtual void respond(ArtResponse response) = 0;
};

// What a reply dropped unanswered gives its responder.
void fail_unanswered(ArtResponder& responder) noexcept;

// Answers one request exactly once. Move-only. Dropped without an answer (the
// task threw, or was destroyed unfinished at shutdown) it answers 500 with
// both headers and an empty body, so no image load is left pending.
class ArtReply : public AnswerOnce<ArtResponder, fail_unanswered> {
public:
    using AnswerOnce::AnswerOnce;

    // Later calls, and calls on a moved-from reply, do nothing.
    void respond(ArtResponse response) {
        if (auto responder = take())
            responder->respond(std::move(response));
    }
};

// The answer with `status`, the two headers and `body` (dropped unless the
// status is 200): "content-type" is "image/png" when the body's first byte is
// 0x89, else "image/jpeg" (also for an empty body); "cache-control" is
// "public, max-age=86400".
ArtResponse make_art_response(int status, std::string body);

// Builds the answer and hands it to the reply.
void art_response(ArtReply& reply, int status, std::string body);

} // namespace lumisong
