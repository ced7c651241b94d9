#include "support/command_caller.h"

#include <chrono>
#include <future>

namespace lumisong::testing {

namespace {

class PromiseResponder final : public Responder {
public:
    explicit PromiseResponder(std::promise<Answer> promise) : m_promise(std::move(promise)) {}
    void resolve(std::string json_text) override {
        m_promise.set_value(Answer{true, std::move(json_text)});
    }
    void reject(std::string error_text) override {
        m_promise.set_value(Answer{false, std::move(error_text)});
    }

private:
    std::promise<Answer> m_promise;
};

} // namespace

Reply reply_to(std::promise<Answer>& promise) {
    return Reply(std::make_unique<PromiseResponder>(std::move(promise)));
}

CommandCaller::CommandCaller() : m_host(std::make_unique<HeadlessHost>(4)) {
    m_main = std::thread([this] { m_host->run(); });
}

CommandCaller::~CommandCaller() {
    m_host->stop();
    m_main.join();
}

Answer CommandCaller::call(const std::string& name, json::Value args) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    m_host->invoke(name, std::move(args), reply_to(promise));
    if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
        return Answer{false, "no answer within two minutes"};
    return future.get();
}

} // namespace lumisong::testing
