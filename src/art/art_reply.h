#pragma once

// The answer to one request of the `art` scheme, and the host's side that
// carries it back to the web view.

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

// Answers one request exactly once. Move-only. Dropped without an answer (the
// task threw, or was destroyed unfinished at shutdown) it answers 500 with
// both headers and an empty body, so no image load is left pending.
class ArtReply {
public:
    ArtReply() = default;
    explicit ArtReply(std::unique_ptr<ArtResponder> responder)
        : m_responder(std::move(responder)) {}
    ArtReply(ArtReply&&) noexcept = default;
    ArtReply& operator=(ArtReply&& other) noexcept {
        if (this != &other) {
            drop();
            m_responder = std::move(other.m_responder);
        }
        return *this;
    }
    ~ArtReply() { drop(); }

    // Later calls, and calls on a moved-from reply, do nothing.
    void respond(ArtResponse response) {
        if (auto responder = std::move(m_responder))
            responder->respond(std::move(response));
    }
    bool answered() const { return !m_responder; }

private:
    void drop() noexcept;
    std::unique_ptr<ArtResponder> m_responder;
};

// The answer with `status`, the two headers and `body` (dropped unless the
// status is 200): "content-type" is "image/png" when the body's first byte is
// 0x89, else "image/jpeg" (also for an empty body); "cache-control" is
// "public, max-age=86400".
ArtResponse make_art_response(int status, std::string body);

// Builds the answer and hands it to the reply.
void art_response(ArtReply& reply, int status, std::string body);

} // namespace lumisong
