#pragma once

// Test helpers of the cover cache and the art scheme: the cache home, the
// headers of every answer, and a responder that hands its answer to a
// future. Tests only.

#include "art/art_cache.h"
#include "art/art_reply.h"
#include "support/cache_home.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong::testing {

using ArtHeaders = std::vector<std::pair<std::string, std::string>>;

// The two headers of every answer, with this content type.
inline ArtHeaders art_headers(const char* content_type) {
    return {{"content-type", content_type}, {"cache-control", "public, max-age=86400"}};
}

// The names in a cover folder but its count file, sorted.
inline std::vector<std::string> cover_names(const std::filesystem::path& folder) {
    auto names = CacheHome::names(folder);
    std::erase(names, std::string(art_count_file_name));
    return names;
}

// The sum of their sizes: what the copies (and any temporary file) hold.
inline std::uint64_t cover_bytes(const std::filesystem::path& folder) {
    std::uint64_t total = 0;
    for (const auto& name : cover_names(folder))
        total += std::filesystem::file_size(folder / name);
    return total;
}

// What the folder's count file says; nullopt when it holds no count.
inline std::optional<std::uint64_t> counted_bytes(const std::filesystem::path& folder) {
    auto text = file_text(folder / std::string(art_count_file_name));
    if (!text || text->empty() || text->back() != '\n')
        return std::nullopt;
    return std::stoull(*text);
}

class PromiseResponder final : public ArtResponder {
public:
    explicit PromiseResponder(std::promise<ArtResponse> promise) : m_promise(std::move(promise)) {}
    void respond(ArtResponse response) override { m_promise.set_value(std::move(response)); }

private:
    std::promise<ArtResponse> m_promise;
};

// Waits for an answer; a request left unanswered for a minute fails the test
// (status -1) instead of hanging it.
inline ArtResponse wait_for(std::future<ArtResponse>& future) {
    if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within a minute";
        return ArtResponse{-1, {}, {}};
    }
    return future.get();
}

} // namespace lumisong::testing
