// The devices the engine can run on: the Vulkan devices (discrete GPUs first, then integrated, then
// the others), then the CPU, which is always present. A device's number is its position.
#pragma once

#include <string>
#include <vector>

#include "qiro/environment_options.h"

namespace qiro {

struct Device {
    int number = 0;
    std::string name;      // "CPU", or the Vulkan device's name
    std::string details;   // "<processor>, 2 threads, oneDNN 2.6.3"
    int vulkanIndex = -1;  // the Vulkan physical device, or -1 for the CPU
};

// The devices `environment` asks for (software Vulkan devices, GPUs), then the CPU.
std::vector<Device> listDevices(const EnvironmentOptions& environment);

// A device name as a line shows it: "]" and control characters become blanks (the application reads
// the name up to the first "]"), blanks at both ends go; empty when nothing is left.
std::string cleanDeviceName(const std::string& raw);

// Numbers `devices` by position, and keeps every GPU's name distinct (regardless of letter case)
// from the CPU's and the ones before it by adding " #2", " #3", ...: the application lists a name
// once, so two cards of one model would otherwise leave the second one unreachable and shift the
// numbers of the devices after it. An empty name becomes "unnamed device".
void numberDevices(std::vector<Device>& devices);

// "[0 CPU]  AMD EPYC, 2 threads, oneDNN 2.6.3"
std::string deviceLine(const Device& device);

// The processor's model name from /proc/cpuinfo, or "unknown processor".
std::string processorName();

}  // namespace qiro
