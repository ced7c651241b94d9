#pragma once

// Whether this machine draws OpenGL in hardware. The web view's GPU painting
// is unstable on a software rasteriser (Mesa's llvmpipe under a virtual
// display), so where there is no GPU the host has it paint on the CPU.

#include <optional>
#include <string>
#include <vector>

namespace lumisong::platform {

// The extension list of each EGL device, or nothing when EGL is missing or
// cannot enumerate its devices. Opens no display.
std::optional<std::vector<std::string>> egl_device_extensions();

// False when every EGL device is a software one, when there is none, or when
// LIBGL_ALWAYS_SOFTWARE asks for software; true otherwise, also when EGL
// cannot tell (the web view then decides as it would on its own).
bool hardware_gl_present();

// The rule above over given inputs, for the tests.
bool hardware_gl_present(const std::optional<std::vector<std::string>>& devices,
                         const char* always_software);

} // namespace lumisong::platform
