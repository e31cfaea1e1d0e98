// The devices the engine can run on. The CPU is device 0 and always present.
#pragma once

#include <string>
#include <vector>

namespace qiro {

struct Device {
    int number = 0;
    std::string name;     // "CPU"
    std::string details;  // "<processor>, 2 threads, oneDNN 2.6.3"
};

std::vector<Device> listDevices();

// "[0 CPU]  AMD EPYC, 2 threads, oneDNN 2.6.3"
std::string deviceLine(const Device& device);

// The processor's model name from /proc/cpuinfo, or "unknown processor".
std::string processorName();

}  // namespace qiro
