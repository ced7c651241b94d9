#pragma once

#include "base/answer_once.h"
#include "base/json_read.h"
#include "base/result.h"

#include <memory>
#include <string>

namespace lumisong {

// What a command ends with: its result as JSON text, or its error text.
using CommandResult = Result<std::string>;

inline CommandResult json_null() {
    return std::string("null");
}

// The framework's side of one pending call from the page. Each call is made
// at most once, from any thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json_text) = 0;
    virtual void reject(std::string error_text) = 0;
};

inline void reject_unanswered(Responder& responder) noexcept {
    responder.reject("command ended without an answer");
}

// Answers one invocation exactly once. Move-only; a Reply dropped without an
// answer rejects, so no call from the page is ever left pending.
class Reply : public AnswerOnce<Responder, reject_unanswered> {
public:
    using AnswerOnce::AnswerOnce;

    void resolve(std::string json_text) {
        if (auto responder = take())
            responder->resolve(std::move(json_text));
    }
    void reject(std::string error_text) {
        if (auto responder = take())
            responder->reject(std::move(error_text));
    }
    void answer(CommandResult result) {
        if (result)
            resolve(std::move(*result));
        else
            reject(std::move(result.error().text));
    }
};

// One call from the page: the command name exactly as sent, one JSON object
// of arguments with camelCase keys, and its reply.
struct Invocation {
    std::string name;
    json::Value args;
    Reply reply;
};

} // namespace lumisong
