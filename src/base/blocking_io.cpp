#include "base/blocking_io.h"

namespace lumisong {

Runtime& blocking_io_runtime() {
    // Never destroyed: detached downloads may still post to it while the
    // process ends, and joining a thread in the middle of a write gains nothing.
    static Runtime* runtime = new Runtime(2);
    return *runtime;
}

} // namespace lumisong
