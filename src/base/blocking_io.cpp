#include "base/blocking_io.h"

namespace lumisong {

// Never destroyed: detached downloads may still post to them while the
// process ends, and joining a thread in the middle of a write gains nothing.

Runtime& blocking_io_runtime() {
    static Runtime* runtime = new Runtime(blocking_io_threads);
    return *runtime;
}

Runtime& quick_io_runtime() {
    static Runtime* runtime = new Runtime(quick_io_threads);
    return *runtime;
}

} // namespace lumisong
