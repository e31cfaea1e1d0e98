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
#include "test_support.h"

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
// The library's temporary buffers (stable_sort) use these; they must pair with the two above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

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
    double reservedMb;  // how far the bytes held through operator new rose, touched or not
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
    return {(statusKb("VmHWM") - before) / 1024, double(g_peakBytes.load() - heldBefore) / (1 << 20)};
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

// Files whose size is honest: each decoder may cost the picture it returns and its own working
// rows, not a second copy of the picture. Raw layouts are written here byte by byte; PNG, JPEG
// and BMP by our writers. The whole file is in memory too (readImage reads it first), so the
// bound is picture + file + a few MB.
std::vector<std::uint8_t> be16(unsigned v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
std::vector<std::uint8_t> be32(unsigned v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Uncompressed 24-bit, top-left origin.
std::vector<std::uint8_t> rawTga(const Image& image) {
    std::vector<std::uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     std::uint8_t(image.width), std::uint8_t(image.width >> 8),
                                     std::uint8_t(image.height), std::uint8_t(image.height >> 8), 24, 0x20};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        out.insert(out.end(), {image.pixels[i + 2], image.pixels[i + 1], image.pixels[i]});
    return out;
}

// RGB, 8 bits, raw planes.
std::vector<std::uint8_t> rawPsd(const Image& image) {
    std::vector<std::uint8_t> out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    append(out, be16(3));
    append(out, be32(unsigned(image.height)));
    append(out, be32(unsigned(image.width)));
    append(out, be16(8));
    append(out, be16(3));
    for (int section = 0; section < 3; ++section) append(out, be32(0));
    append(out, be16(0));
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = std::size_t(c); i < image.pixels.size(); i += 4) out.push_back(image.pixels[i]);
    return out;
}

// Big-endian, RGB, 8 bits, one uncompressed strip.
std::vector<std::uint8_t> rawTiff(const Image& image) {
    const unsigned w = unsigned(image.width), h = unsigned(image.height);
    const unsigned entries = 9, ifdSize = 2 + entries * 12 + 4, bitsAt = 8 + ifdSize, dataAt = bitsAt + 6;
    std::vector<std::uint8_t> out = {'M', 'M', 0, 42};
    append(out, be32(8));
    append(out, be16(entries));
    auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        append(out, be16(tag));
        append(out, be16(type));
        append(out, be32(count));
        append(out, type == 3 && count == 1 ? std::vector<std::uint8_t>{std::uint8_t(value >> 8), std::uint8_t(value), 0, 0}
                                            : be32(value));
    };
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, h);
    entry(279, 4, 1, w * h * 3);
    append(out, be32(0));
    for (int i = 0; i < 3; ++i) append(out, be16(8));
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        out.insert(out.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
    return out;
}

TEST(HonestFiles, CostThePictureTheyHoldAndNoSecondCopy) {
    const Image picture = test::randomImage(1200, 800, 7, true);
    test::ScratchDir dir;
    writePng(picture, dir.file("p.png"));
    writeJpeg(picture, dir.file("p.jpg"), 90);
    writeBmp(picture, dir.file("p.bmp"));
    test::writeBytes(dir.file("p.tga"), rawTga(picture));
    test::writeBytes(dir.file("p.psd"), rawPsd(picture));
    test::writeBytes(dir.file("p.tif"), rawTiff(picture));
    const double pictureMb = double(picture.pixels.size()) / (1 << 20);
    for (const char* name : {"p.png", "p.jpg", "p.bmp", "p.tga", "p.psd", "p.tif"}) {
        const std::string path = dir.file(name);
        const double fileMb = double(std::filesystem::file_size(path)) / (1 << 20);
        Image decoded;
        const Growth growth = peakGrowth([&] { decoded = readImage(path); });
        ASSERT_EQ(decoded.width, picture.width) << name;
        // Held afterwards: the picture itself; at the peak, also the file and the decoder's rows.
        EXPECT_LE(growth.reservedMb, pictureMb + fileMb + 2)
            << name << ": " << growth.reservedMb << " MB reserved for a " << pictureMb << " MB picture from a "
            << fileMb << " MB file";
    }
}

}  // namespace
}  // namespace imaging
