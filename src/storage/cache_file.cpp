#include "storage/cache_file.h"

namespace lumisong::platform {

bool cache_file_is_fresh(std::chrono::system_clock::time_point modified,
                         std::chrono::system_clock::time_point now, std::chrono::seconds max_age) {
    if (modified > now)
        return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - modified) <= max_age;
}

} // namespace lumisong::platform
