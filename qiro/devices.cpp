#include "devices.h"

#include <omp.h>

#include <fstream>

#include "qiro/cpu/cpu_executor.h"

namespace qiro {

std::string processorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) break;
        std::string name = line.substr(colon + 1);
        const auto first = name.find_first_not_of(" \t");
        const auto last = name.find_last_not_of(" \t\r");
        if (first == std::string::npos) break;
        // The name is shown between "]" and the end of the line; keep it to printable text.
        std::string clean;
        for (char c : name.substr(first, last - first + 1)) clean += (c == ']' || c < 0x20) ? ' ' : c;
        return clean;
    }
    return "unknown processor";
}

std::vector<Device> listDevices() {
    Device cpu;
    cpu.number = 0;
    cpu.name = "CPU";
    const int threads = omp_get_max_threads();
    cpu.details = processorName() + ", " + std::to_string(threads) +
                  (threads == 1 ? " thread, " : " threads, ") + cpu::dnnlVersionText();
    return {cpu};
}

std::string deviceLine(const Device& device) {
    return "[" + std::to_string(device.number) + " " + device.name + "]  " + device.details;
}

}  // namespace qiro
