// Quality of the fill against OpenCV's inpainting (Telea and Navier-Stokes), measured in one run.
//
// Usage: qiro_inpaint_quality <picture folder> [result folder] [key=value...]
// The folder holds the pictures made by make_pictures.sh. Each case below marks a region of one
// picture, fills it with each method, and compares the hole area with the untouched original:
// PSNR over the hole pixels' RGB bytes, and the mean SSIM (11x11 Gaussian window, sigma 1.5, per
// channel) over the hole pixels. Prints a Markdown table, then the time of one 2-megapixel fill.
// With a result folder ("-" for none), writes each case's marked input and the three fills there
// as PNG. key=value arguments override the fill's parameters, as on the model file's inpaint line.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <string>
#include <vector>

#include "bench_strokes.h"
#include "qiro/inpaint/inpaint.h"

namespace {

using qiro::inpaint::bench::paintStroke;

struct Case {
    const char* picture;  // file in the folder
    const char* what;     // what is removed
    // Marks the region on the RGBA picture (in place) with the key colour.
    std::function<void(imaging::Image&)> markRegion;
};

void markDisc(imaging::Image& image, double cx, double cy, double radius) {
    paintStroke(image, cx, cy, cx, cy, 2 * radius);
}

imaging::Image toRgba(const cv::Mat& bgr) {
    imaging::Image image;
    image.width = bgr.cols;
    image.height = bgr.rows;
    image.pixels.resize(std::size_t(bgr.cols) * bgr.rows * 4);
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b c = bgr.at<cv::Vec3b>(y, x);
            std::uint8_t* p = image.at(x, y);
            p[0] = c[2];
            p[1] = c[1];
            p[2] = c[0];
            p[3] = 255;
        }
    }
    return image;
}

cv::Mat toBgr(const imaging::Image& image) {
    cv::Mat bgr(image.height, image.width, CV_8UC3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
        }
    }
    return bgr;
}

double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    double sum = 0;
    long count = 0;
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            if (!mask.at<std::uint8_t>(y, x)) continue;
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.at<cv::Vec3b>(y, x)[c]) - double(b.at<cv::Vec3b>(y, x)[c]);
                sum += d * d;
            }
            count += 3;
        }
    }
    const double mse = sum / double(count);
    return mse <= 0 ? std::numeric_limits<double>::infinity() : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string psnrText(double db) {
    if (std::isinf(db)) return "exact";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", db);
    return text;
}

// Mean of the SSIM map over the hole pixels (Wang et al. 2004, constants for 8-bit data).
double ssim(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    const double c1 = 6.5025, c2 = 58.5225;
    cv::Mat fa, fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    auto blur = [](const cv::Mat& m) {
        cv::Mat out;
        cv::GaussianBlur(m, out, cv::Size(11, 11), 1.5);
        return out;
    };
    const cv::Mat muA = blur(fa), muB = blur(fb);
    const cv::Mat aa = blur(fa.mul(fa)) - muA.mul(muA);
    const cv::Mat bb = blur(fb.mul(fb)) - muB.mul(muB);
    const cv::Mat ab = blur(fa.mul(fb)) - muA.mul(muB);
    const cv::Mat num = (2 * muA.mul(muB) + c1).mul(2 * ab + c2);
    const cv::Mat den = (muA.mul(muA) + muB.mul(muB) + c1).mul(aa + bb + c2);
    cv::Mat map;
    cv::divide(num, den, map);
    double sum = 0;
    long count = 0;
    for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.cols; ++x) {
            if (!mask.at<std::uint8_t>(y, x)) continue;
            const cv::Vec3d v = map.at<cv::Vec3d>(y, x);
            sum += (v[0] + v[1] + v[2]) / 3;
            ++count;
        }
    }
    return sum / double(count);
}

std::vector<Case> cases() {
    return {
        {"sky.png", "stroke over sky (clouds)",
         [](imaging::Image& m) { paintStroke(m, 20, 60, 236, 110, 14); }},
        {"gradient.png", "stroke over a smooth sky gradient",
         [](imaging::Image& m) { paintStroke(m, 30, 200, 220, 40, 20); }},
        {"bricks.png", "stroke over a regular texture (bricks)",
         [](imaging::Image& m) { paintStroke(m, 20, 40, 230, 210, 16); }},
        {"granite.png", "blob over a random texture (granite)",
         [](imaging::Image& m) { markDisc(m, 64, 64, 18); }},
        {"netscape.png", "stroke across straight colour edges",
         [](imaging::Image& m) { paintStroke(m, 20, 72, 196, 80, 12); }},
        {"logo.png", "stroke across the drawing's straight edges",
         [](imaging::Image& m) { paintStroke(m, 80, 380, 560, 330, 20); }},
        {"wizard.png", "stroke across a drawing (wizard)",
         [](imaging::Image& m) { paintStroke(m, 40, 150, 230, 180, 12); }},
        {"hibiscus.png", "stroke across a photo (flower, leaves)",
         [](imaging::Image& m) { paintStroke(m, 10, 100, 118, 70, 8); }},
        {"hibiscus.png", "large blob in a photo (flower)",
         [](imaging::Image& m) { markDisc(m, 80, 40, 16); }},
        {"rose.png", "small blob in a photo (rose)", [](imaging::Image& m) { markDisc(m, 35, 22, 6); }},
        {"checks.png", "large blob over a checkerboard",
         [](imaging::Image& m) { markDisc(m, 128, 128, 40); }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <picture folder> [result folder|-] [key=value...]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string results = argc >= 3 && std::string(argv[2]) != "-" ? argv[2] : "";
    std::vector<std::pair<std::string, std::string>> keys;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        keys.emplace_back(arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1));
    }
    const qiro::inpaint::InpaintParams params = qiro::inpaint::parseParams(keys);
    int caseNumber = 0;
    std::printf(
        "| picture | removed | hole px | inp PSNR | inp SSIM | Telea PSNR | Telea SSIM | NS PSNR | NS SSIM "
        "|\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    // Means of PSNR capped at 60 dB: an exact fill (infinite PSNR) would swamp the others.
    double sums[6] = {0, 0, 0, 0, 0, 0};
    int wins = 0, ssimWins = 0;
    for (const Case& c : cases()) {
        const std::string path = folder + "/" + c.picture;
        const cv::Mat original = cv::imread(path, cv::IMREAD_COLOR);
        if (original.empty()) {
            std::fprintf(stderr, "%s: cannot read the picture\n", path.c_str());
            return 1;
        }
        imaging::Image marked = toRgba(original);
        // A pixel of the key colour in the original would count as a hole: nudge it off the key.
        for (std::size_t i = 0; i < marked.pixels.size(); i += 4) {
            if (qiro::inpaint::isKeyColour(&marked.pixels[i])) marked.pixels[i + 1] = 254;
        }
        const cv::Mat truth = toBgr(marked);
        c.markRegion(marked);
        cv::Mat mask(truth.rows, truth.cols, CV_8U);
        for (int y = 0; y < truth.rows; ++y) {
            for (int x = 0; x < truth.cols; ++x)
                mask.at<std::uint8_t>(y, x) = qiro::inpaint::isKeyColour(marked.at(x, y)) ? 255 : 0;
        }
        const cv::Mat ours = toBgr(qiro::inpaint::inpaint(marked, params));
        cv::Mat telea, ns;
        const cv::Mat markedBgr = toBgr(marked);
        cv::inpaint(markedBgr, mask, telea, 3, cv::INPAINT_TELEA);
        cv::inpaint(markedBgr, mask, ns, 3, cv::INPAINT_NS);
        ++caseNumber;
        if (!results.empty()) {
            const std::string stem = results + "/case" + std::to_string(caseNumber) + "-";
            cv::imwrite(stem + "marked.png", markedBgr);
            cv::imwrite(stem + "inp.png", ours);
            cv::imwrite(stem + "telea.png", telea);
            cv::imwrite(stem + "ns.png", ns);
        }
        const double row[6] = {psnr(ours, truth, mask),  ssim(ours, truth, mask), psnr(telea, truth, mask),
                               ssim(telea, truth, mask), psnr(ns, truth, mask),   ssim(ns, truth, mask)};
        std::printf("| %s %dx%d | %s | %d | %s | %.3f | %s | %.3f | %s | %.3f |\n", c.picture, truth.cols,
                    truth.rows, c.what, cv::countNonZero(mask), psnrText(row[0]).c_str(), row[1],
                    psnrText(row[2]).c_str(), row[3], psnrText(row[4]).c_str(), row[5]);
        for (int k = 0; k < 6; ++k) sums[k] += k % 2 == 0 ? std::min(row[k], 60.0) : row[k];
        wins += row[0] > row[2] && row[0] > row[4] ? 1 : 0;
        ssimWins += row[1] > row[3] && row[1] > row[5] ? 1 : 0;
        std::fflush(stdout);
    }
    const double n = double(cases().size());
    std::printf("| mean | | | %.2f | %.3f | %.2f | %.3f | %.2f | %.3f |\n", sums[0] / n, sums[1] / n,
                sums[2] / n, sums[3] / n, sums[4] / n, sums[5] / n);
    std::printf("\ninp has the best PSNR on %d and the best SSIM on %d of %d cases\n", wins, ssimWins,
                int(n));

    // One fill of a 2-megapixel photo with about 3 % of it marked by scattered strokes.
    const std::string bigPath = folder + "/photo2mp.png";
    const cv::Mat big = cv::imread(bigPath, cv::IMREAD_COLOR);
    if (big.empty()) {
        std::fprintf(stderr, "%s: cannot read the picture, no timing\n", bigPath.c_str());
        return 0;
    }
    imaging::Image bigMarked = toRgba(big);
    qiro::inpaint::bench::markScatteredStrokes(bigMarked, 0.03);
    const std::size_t holes = qiro::inpaint::countKeyPixels(bigMarked);
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    const imaging::Image filled = qiro::inpaint::inpaint(bigMarked, params);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf(
        "\n2-megapixel fill: %dx%d, %zu pixels marked (%.2f %%), %.2f s wall, %.2f s CPU over all threads "
        "(%zu pixels left marked)\n",
        big.cols, big.rows, holes, 100.0 * double(holes) / (double(big.cols) * big.rows), seconds, cpuSeconds,
        qiro::inpaint::countKeyPixels(filled));
    return 0;
}
