/*
 * Runs one io_context on a pool of threads; the work guard keeps idle workers from returning until
 * the destructor stops the context and joins them.
 */
#include "base/runtime.h"

#include "base/thread_name.h"

namespace lumisong {

Runtime::Runtime(unsigned threads) : m_work(asio::make_work_guard(m_context)) {
    if (threads == 0)
        threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] {
            set_current_thread_name("lumisong-rt");
            m_context.run();
        });
    }
}

Runtime::~Runtime() {
    m_work.reset();
    m_context.stop();
    for (auto& thread : m_threads)
        thread.join();
}

} // namespace lumisong
