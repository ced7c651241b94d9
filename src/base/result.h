#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace lumisong {

// The error of a fallible operation: a short lower-case text that may reach
// the page unchanged. Subsystems with error kinds of their own (the server
// client) carry their kind beside it and convert to this at the edge.
struct Error {
    std::string text;
};

template <class T, class E = Error> using Result = tl::expected<T, E>;

inline tl::unexpected<Error> fail(std::string text) {
    return tl::unexpected<Error>(Error{std::move(text)});
}

} // namespace lumisong
