/*
 * Builds the numbered device list and the text that describes each entry. Vulkan devices are added
 * first when that support is compiled in, the CPU is added last, and only then does numbering run,
 * since it needs the whole list to settle name clashes. GPU names and the processor's name pass
 * through the same cleaning before they are used in a line.
 */
#include "devices.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <dnnl.hpp>
#include <fstream>
#include <set>

#ifdef QIRO_HAVE_VULKAN
#include "vulkan/probe.h"
#endif

namespace qiro {

namespace {

// "oneDNN 2.6.3"
std::string dnnlVersionText() {
    const dnnl_version_t* v = dnnl_version();
    return "oneDNN " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->patch);
}

}  // namespace

// Takes the first line that starts with "model name". An unreadable file, a line without a colon
// or a name that is blank after cleaning all end in the fallback text.
std::string processorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) break;
        const std::string name = cleanDeviceName(line.substr(colon + 1));
        if (name.empty()) break;
        return name;
    }
    return "unknown processor";
}

std::string cleanDeviceName(const std::string& raw) {
    std::string clean;
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would
    // otherwise be negative, pass the < 0x20 test and turn into blanks.
    for (char c : raw) clean += (c == ']' || (unsigned char)c < 0x20 || c == 0x7f) ? ' ' : c;
    const auto first = clean.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return clean.substr(first, clean.find_last_not_of(' ') - first + 1);
}

void numberDevices(std::vector<Device>& devices) {
    auto folded = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // The CPU keeps its name; a GPU that happens to share it is the one renamed.
    std::set<std::string> taken;
    // A pass of its own because the CPU stands last in the list: a GPU called "cpu" would
    // otherwise claim the name before the CPU was reached.
    for (const Device& d : devices)
        if (d.vulkanIndex < 0) taken.insert(folded(d.name));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Device& d = devices[i];
        d.number = int(i);
        if (d.vulkanIndex < 0) continue;
        std::string name = d.name.empty() ? "unnamed device" : d.name;
        const std::string base = name;
        // The suffix is added to the base name each time, so three cards "X" become "X", "X #2"
        // and "X #3", not "X #2 #3". A numbered name that is already taken is skipped too.
        for (int copy = 2; taken.count(folded(name)); ++copy) name = base + " #" + std::to_string(copy);
        taken.insert(folded(name));
        d.name = name;
    }
}

std::vector<Device> listDevices([[maybe_unused]] const EnvironmentOptions& environment) {
    std::vector<Device> devices;
#ifdef QIRO_HAVE_VULKAN
    for (const vulkan::ListedDevice& listed : vulkan::probeDevices(environment)) {
        Device gpu;
        gpu.name = cleanDeviceName(listed.name);
        gpu.details = listed.details;
        gpu.vulkanIndex = listed.index;
        devices.push_back(std::move(gpu));
    }
#endif
    Device cpu;
    cpu.name = "CPU";
    const int threads = omp_get_max_threads();
    cpu.details = processorName() + ", " + std::to_string(threads) +
                  (threads == 1 ? " thread, " : " threads, ") + dnnlVersionText();
    devices.push_back(std::move(cpu));
    numberDevices(devices);
    return devices;
}

std::string deviceLine(const Device& device) {
    return "[" + std::to_string(device.number) + " " + device.name + "]  " + device.details;
}

}  // namespace qiro
