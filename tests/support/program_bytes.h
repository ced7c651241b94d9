#pragma once

// Packages for the updater's tests, made from real programs.

#include <string>
#include <string_view>

namespace lumisong::testing {

// `program` (a dynamically linked ELF of this machine) with the name of the
// first library it needs changed to one no system has: the kernel loads it,
// and the dynamic loader then ends it with status 127, as it does a program
// built against a newer C library. Empty when `program` names no library.
std::string with_missing_library(std::string program);

// `program` with the name of the function `function` that it imports changed
// to one no library has, as a program built against a newer GLib than the
// machine's: the loader ends it with status 127 where it binds that function,
// at its first call unless the program binds all of them at start. Empty when
// `program` imports no such function.
std::string with_missing_function(std::string program, std::string_view function);

// Whether the loader binds every function `program` imports before it runs
// (linked with -z now), rather than each at its first call.
bool binds_at_start(const std::string& program);

} // namespace lumisong::testing
