// Replays the crafted pictures of tests/crashers: every input that once crashed a decoder, was
// wrongly accepted or made a few bytes cost gigabytes. Each must be refused with a message naming
// the file and its reason, without the memory its header asks for.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/image.h"

// Every allocation through operator new in this test program is counted, so that a replay sees
// what a decoder reserves even when it never touches it (resident memory would not show that).
namespace {
std::atomic<std::size_t> g_liveBytes{0};
std::atomic<std::size_t> g_peakBytes{0};
}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t live = g_liveBytes += malloc_usable_size(p);
    std::size_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_liveBytes -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace imaging {
namespace {

struct Crasher {
    std::string file;
    std::string reader;
    std::string fragment;
    std::string found;
};

std::vector<Crasher> readIndex() {
    std::ifstream in("crashers/index.txt");
    std::vector<Crasher> list;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Crasher c;
        std::getline(fields, c.file, '\t');
        std::getline(fields, c.reader, '\t');
        std::getline(fields, c.fragment, '\t');
        std::getline(fields, c.found);
        list.push_back(c);
    }
    return list;
}

// kB from a "Name:   1234 kB" line of /proc/self/status.
long statusKb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

struct Growth {
    long residentMb;  // how far resident memory rose above its level before
    long reservedMb;  // how far the bytes held through operator new rose, touched or not
};

// What `work` cost at its peak. Writing 5 to clear_refs resets the kernel's high-water mark of
// resident memory to the current size.
template <typename Work>
Growth peakGrowth(Work work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS");
    const std::size_t heldBefore = g_liveBytes.load();
    g_peakBytes = heldBefore;
    work();
    return {(statusKb("VmHWM") - before) / 1024, long((g_peakBytes.load() - heldBefore) >> 20)};
}

TEST(Crashers, IndexListsEveryFileOfTheFolder) {
    std::set<std::string> listed;
    for (const Crasher& c : readIndex()) listed.insert(c.file);
    ASSERT_FALSE(listed.empty()) << "crashers/index.txt is missing";
    for (const auto& entry : std::filesystem::directory_iterator("crashers")) {
        const std::string name = entry.path().filename().string();
        if (name == "index.txt" || name == "make_crashers.py") continue;
        EXPECT_TRUE(listed.count(name)) << name << " is not in crashers/index.txt";
    }
    for (const std::string& name : listed)
        EXPECT_TRUE(std::filesystem::exists("crashers/" + name)) << name << " is listed but missing";
}

TEST(Crashers, EveryPictureIsRefusedCheaplyWithItsReason) {
    int replayed = 0;
    for (const Crasher& c : readIndex()) {
        if (c.reader != "picture") continue;
        ++replayed;
        const std::string path = "crashers/" + c.file;
        std::string message = "decoded";
        const Growth growth = peakGrowth([&] {
            try {
                const Image image = readImage(path);
                message += " as " + std::to_string(image.width) + "x" + std::to_string(image.height);
            } catch (const ImageError& e) {
                message = e.what();
            }
        });
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << c.file << " (" << c.found << "): " << message;
        EXPECT_NE(message.find(c.fragment), std::string::npos) << c.file << " (" << c.found << "): " << message;
        // A file of a few hundred bytes may cost a few MB, never the picture its header declares.
        EXPECT_LE(growth.residentMb, 24) << c.file << " (" << c.found << ") cost " << growth.residentMb << " MB";
        EXPECT_LE(growth.reservedMb, 24) << c.file << " (" << c.found << ") reserved " << growth.reservedMb
                                         << " MB";
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace imaging
