#pragma once

// Packages for the updater's tests, made from real programs.

#include <string>

namespace lumisong::testing {

// `program` (a dynamically linked ELF of this machine) with the name of the
// first library it needs changed to one no system has: the kernel loads it,
// and the dynamic loader then ends it with status 127, as it does a program
// built against a newer C library. Empty when `program` names no library.
std::string with_missing_library(std::string program);

} // namespace lumisong::testing
