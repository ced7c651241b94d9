#pragma once

#include <memory>
#include <utility>

namespace lumisong {

// Holds the answering side of one request and lets it answer once. Move-only.
// Later answers, and answers through a moved-from one, do nothing. Dropped
// without an answer it hands the responder to `unanswered` (which must not
// throw), so no request is ever left pending.
template <class Responder, void (*unanswered)(Responder&) noexcept> class AnswerOnce {
public:
    AnswerOnce() = default;
    explicit AnswerOnce(std::unique_ptr<Responder> responder) : m_responder(std::move(responder)) {}
    AnswerOnce(AnswerOnce&&) noexcept = default;
    AnswerOnce& operator=(AnswerOnce&& other) noexcept {
        if (this != &other) {
            drop();
            m_responder = std::move(other.m_responder);
        }
        return *this;
    }
    ~AnswerOnce() { drop(); }

    bool answered() const { return !m_responder; }

protected:
    // The responder for the one answer; null once answered.
    std::unique_ptr<Responder> take() { return std::move(m_responder); }

private:
    void drop() noexcept {
        if (auto responder = take())
            unanswered(*responder);
    }
    std::unique_ptr<Responder> m_responder;
};

} // namespace lumisong
