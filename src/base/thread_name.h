#pragma once

#include <string_view>

namespace lumisong {

// Names the calling thread. Linux allows 15 bytes; longer names are cut.
// A failure is ignored: a thread without a name works just the same.
void set_current_thread_name(std::string_view name);

} // namespace lumisong
