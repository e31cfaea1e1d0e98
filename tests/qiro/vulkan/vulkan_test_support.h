// What the Vulkan suites share: the software device (Mesa's lavapipe) made visible, and a skip with
// the reason where the machine has no Vulkan device at all.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "vulkan/context.h"
#include "vulkan/instance.h"
#include "vulkan/probe.h"

namespace qiro::vulkan::testing {

// The environment of the suites' runs: software devices listed.
inline EnvironmentOptions withSoftwareDevices() {
    EnvironmentOptions environment;
    environment.vulkanSoftware = true;
    return environment;
}

// The first device the engine would list with software devices included, or nothing. The engines
// the suites start see the software device too.
inline std::optional<ListedDevice> firstListedDevice() {
    ::setenv(kVulkanSoftwareVariable, "1", 1);
    const std::vector<ListedDevice> devices = probeDevices(withSoftwareDevices());
    if (devices.empty()) return std::nullopt;
    return devices.front();
}

inline constexpr const char* kNoDeviceMessage =
    "no Vulkan device on this machine (install mesa-vulkan-drivers for the software device)";

}  // namespace qiro::vulkan::testing

// Skips the current test when the machine has no Vulkan device; sets `device` otherwise.
#define QIRO_REQUIRE_VULKAN_DEVICE(device)                                         \
    const std::optional<::qiro::vulkan::ListedDevice> device##Found =              \
        ::qiro::vulkan::testing::firstListedDevice();                              \
    if (!device##Found) GTEST_SKIP() << ::qiro::vulkan::testing::kNoDeviceMessage; \
    [[maybe_unused]] const ::qiro::vulkan::ListedDevice& device = *device##Found
