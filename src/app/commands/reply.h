#pragma once

#include <memory>
#include <string>

#include "base/json_read.h"
#include "base/result.h"

namespace lumisong {

// What a command ends with: its result as JSON text, or its error text.
using CommandResult = Result<std::string>;

inline CommandResult json_null() { return std::string("null"); }

// The framework's side of one pending call from the page. Each call is made
// at most once, from any thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json_text) = 0;
    virtual void reject(std::string error_text) = 0;
};

// Answers one invocation exactly once. Move-only; a Reply dropped without an
// answer rejects, so no call from the page is ever left pending.
class Reply {
public:
    Reply() = default;
    explicit Reply(std::unique_ptr<Responder> responder) : m_responder(std::move(responder)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&& other) noexcept {
        if (this != &other) {
            drop();
            m_responder = std::move(other.m_responder);
        }
        return *this;
    }
    ~Reply() { drop(); }

    void resolve(std::string json_text) {
        if (auto responder = std::move(m_responder))
            responder->resolve(std::move(json_text));
    }
    void reject(std::string error_text) {
        if (auto responder = std::move(m_responder))
            responder->reject(std::move(error_text));
    }
    void answer(CommandResult result) {
        if (result)
            resolve(std::move(*result));
        else
            reject(std::move(result.error().text));
    }
    bool answered() const { return !m_responder; }

private:
    void drop() {
        if (m_responder)
            reject("command ended without an answer");
    }
    std::unique_ptr<Responder> m_responder;
};

// One call from the page: the command name exactly as sent, one JSON object
// of arguments with camelCase keys, and its reply.
struct Invocation {
    std::string name;
    json::Value args;
    Reply reply;
};

} // namespace lumisong
