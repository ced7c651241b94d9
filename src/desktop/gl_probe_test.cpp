/*
 * Checks the decision over given device lists and variable values in one table, so the outcome
 * depends on neither the machine's EGL nor its environment.
 */
#include "desktop/gl_probe.h"

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

TEST(GlProbe, OnlySoftwareDevicesMeanNoHardwareGl) {
    using Devices = std::optional<std::vector<std::string>>;
    // The mark stands second, so it is found only if the scan goes on past the first space.
    const std::string software = "EGL_EXT_device_drm EGL_MESA_device_software";
    const std::string gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
    struct Case {
        const char* name;
        Devices devices;
        const char* always_software;
        bool hardware;
    };
    // Where the variable is null, the devices alone decide. The last three rows keep one GPU, so
    // only the variable's value can change the answer.
    const Case cases[] = {
        {"llvmpipe only, as under a virtual display", Devices{{software}}, nullptr, false},
        {"a GPU beside llvmpipe", Devices{{software, gpu}}, nullptr, true},
        {"a device without extensions", Devices{{""}}, nullptr, true},
        {"a name that only starts like the mark", Devices{{"EGL_MESA_device_softwarex"}}, nullptr,
         true},
        {"no device at all", Devices{std::vector<std::string>{}}, nullptr, false},
        {"EGL cannot tell", std::nullopt, nullptr, true},
        {"software asked for", Devices{{gpu}}, "1", false},
        {"software not asked for", Devices{{gpu}}, "0", true},
        {"set but empty", Devices{{gpu}}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hardware_gl_present(c.devices, c.always_software), c.hardware);
    }
}

} // namespace
} // namespace lumisong::platform
