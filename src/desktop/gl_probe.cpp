/*
 * Loads EGL at run time, reads the extension list of each device and looks for one not marked as
 * software. The environment variable is weighed before the devices and can only turn the answer to
 * false. A failed query gives nullopt, which counts as hardware, while an empty device list does
 * not.
 */
#include "desktop/gl_probe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string_view>
#include <vector>

namespace lumisong::platform {

namespace {

// EGL's own declarations, to load the library only at run time: the web
// view links it anyway, and the build then needs no EGL headers.
using EGLDeviceEXT = void*;
using EGLint = std::int32_t;
using EGLBoolean = unsigned int;
constexpr EGLint egl_extensions = 0x3055;
using GetProcAddress = void* (*)(const char*);
using QueryDevices = EGLBoolean (*)(EGLint, EGLDeviceEXT*, EGLint*);
using QueryDeviceString = const char* (*)(EGLDeviceEXT, EGLint);

} // namespace

std::optional<std::vector<std::string>> egl_device_extensions() {
    // Kept loaded: the web view loads it anyway.
    void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    auto get_proc =
        egl ? reinterpret_cast<GetProcAddress>(::dlsym(egl, "eglGetProcAddress")) : nullptr;
    if (!get_proc)
        return std::nullopt;
    auto query_devices = reinterpret_cast<QueryDevices>(get_proc("eglQueryDevicesEXT"));
    auto query_string = reinterpret_cast<QueryDeviceString>(get_proc("eglQueryDeviceStringEXT"));
    EGLint count = 0;
    // Called without an array, the query only reports the count, which sizes the vector for the
    // second call.
    if (!query_devices || !query_string || !query_devices(0, nullptr, &count) || count < 0)
        return std::nullopt;
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    // With no devices the second call is skipped and the result is an empty list, kept distinct
    // from nullopt. Otherwise the call writes count again, and the loop below goes by that value.
    if (count > 0 && !query_devices(count, devices.data(), &count))
        return std::nullopt;
    std::vector<std::string> out;
    for (EGLint i = 0; i < count; ++i) {
        const char* extensions = query_string(devices[static_cast<std::size_t>(i)], egl_extensions);
        // A device without a list still gets an entry, since leaving it out could make the machine
        // look as if it had no device.
        out.emplace_back(extensions ? extensions : "");
    }
    return out;
}

bool hardware_gl_present(const std::optional<std::vector<std::string>>& devices,
                         const char* always_software) {
    // Unset, "" and "0" ask for nothing; any other value, even "false", means software.
    if (always_software && *always_software && std::string_view(always_software) != "0")
        return false;
    if (!devices)
        return true;
    for (const auto& extensions : *devices) {
        // Mesa marks its software rasterisers so; other drivers' devices are
        // hardware ones.
        bool software = false;
        // Compares whole names, as a substring search would also match a longer name. In
        // "EGL_EXT_device_drm EGL_MESA_device_software" the first cut is at 18; the second finds
        // no space, takes the remainder and ends the loop.
        for (std::string_view rest = extensions; !rest.empty();) {
            auto space = rest.find(' ');
            auto name = rest.substr(0, space);
            if (name == "EGL_MESA_device_software")
                software = true;
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        if (!software)
            return true;
    }
    return false;
}

bool hardware_gl_present() {
    return hardware_gl_present(egl_device_extensions(), std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

} // namespace lumisong::platform
