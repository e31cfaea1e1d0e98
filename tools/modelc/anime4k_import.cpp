// Anime4K CNN weight files (the JSON form shipped with WebSR) to engine layers.
//
// Every buffer of these networks is a 4-channel image at input resolution. Each weight block is a
// 4x4 matrix M stored so that M[4*ci + co] multiplies input channel ci into output channel co; the
// nine 3x3 taps are stored x-major (tap t reads dx = t/3 - 1, dy = t%3 - 1). Layers after the first
// read CReLU of their input buffers, which is what lets us express them as plain convolutions over
// crelu tensors: crelu(X) = [max(X,0), max(-X,0)] keeps the block order the weights expect.
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "file_read.h"
#include "modelc_error.h"
#include "network_import.h"

namespace modelc {

namespace {

using nlohmann::json;

constexpr uint64_t kMaxJsonBytes = 64ull << 20;

struct ConvWeights {
    std::vector<float> w;  // blocks of 16
    std::vector<float> b;  // 4
};

class WeightFile {
  public:
    WeightFile(const json& layers, const std::string& file) : m_layers(layers), m_file(file) {}

    bool has(const std::string& key) const { return m_layers.contains(key); }

    size_t weightCount(const std::string& key) const {
        const json& l = m_layers.at(key);
        return l.contains("weights") && l["weights"].is_array() ? l["weights"].size() : 0;
    }

    // Reads a conv layer and checks it holds `blocks` 4x4 blocks and 4 biases of finite numbers.
    ConvWeights conv(const std::string& key, size_t blocks) const {
        if (!has(key)) throw ModelcError(m_file + ": layer '" + key + "' is missing");
        const json& l = m_layers.at(key);
        if (l.value("type", std::string()) != "conv")
            throw ModelcError(m_file + ": layer '" + key + "' is not a conv");
        ConvWeights c{numbers(l, "weights", key), numbers(l, "bias", key)};
        if (c.w.size() != blocks * 16 || c.b.size() != 4)
            throw ModelcError(m_file + ": layer '" + key + "' has " + std::to_string(c.w.size()) +
                              " weights and " + std::to_string(c.b.size()) + " biases, expected " +
                              std::to_string(blocks * 16) + " and 4");
        return c;
    }

  private:
    std::vector<float> numbers(const json& l, const char* field, const std::string& key) const {
        if (!l.contains(field) || !l[field].is_array())
            throw ModelcError(m_file + ": layer '" + key + "' has no '" + field + "' list");
        std::vector<float> v;
        v.reserve(l[field].size());
        for (const auto& x : l[field]) {
            if (!x.is_number()) throw ModelcError(m_file + ": layer '" + key + "' holds a non-number");
            // The shader reads the JSON doubles into float32 arrays; the same rounding here.
            float f = static_cast<float>(x.get<double>());
            if (!std::isfinite(f))
                throw ModelcError(m_file + ": layer '" + key + "' holds a non-finite number");
            v.push_back(f);
        }
        return v;
    }

    const json& m_layers;
    std::string m_file;
};

// Weight of (co, ci) at tap t in block `block`.
float tapWeight(const ConvWeights& c, size_t block, int ci, int co) { return c.w[block * 16 + 4 * ci + co]; }

// Places a 3x3 layer's four outputs at rows [rowOffset, rowOffset+4) of an OIHW kernel with `cin`
// input channels; blockOf(g) gives the weight block group read by the g-th group of 4 input channels.
void place3x3(std::vector<float>& oihw, int cin, int rowOffset, const ConvWeights& c, int groups) {
    for (int co = 0; co < 4; ++co)
        for (int g = 0; g < groups; ++g)
            for (int ci = 0; ci < 4; ++ci)
                for (int t = 0; t < 9; ++t) {
                    // x-major taps: t/3 is the column offset, t%3 the row offset.
                    int kx = t / 3, ky = t % 3;
                    size_t dst = ((static_cast<size_t>(rowOffset + co) * cin + g * 4 + ci) * 3 + ky) * 3 + kx;
                    oihw[dst] = tapWeight(c, static_cast<size_t>(g) * 9 + t, ci, co);
                }
}

// The first layer reads RGBA; our input is RGB. Alpha is 1 everywhere (and stays 1 under
// clamp-to-edge), so its weights fold into the bias; in the published files they are all zero.
void placeFirst(std::vector<float>& oihw, std::vector<float>& bias, int rowOffset, const ConvWeights& c) {
    for (int co = 0; co < 4; ++co) {
        float alphaSum = 0.0f;
        for (int t = 0; t < 9; ++t) {
            int kx = t / 3, ky = t % 3;
            for (int ci = 0; ci < 3; ++ci)
                oihw[((static_cast<size_t>(rowOffset + co) * 3 + ci) * 3 + ky) * 3 + kx] =
                    tapWeight(c, t, ci, co);
            alphaSum += tapWeight(c, t, 3, co);
        }
        bias[rowOffset + co] = c.b[co] + alphaSum;
    }
}

// A 1x1 layer over `buffers` crelu'd buffers laid out as concat(crelu(X_0), crelu(X_1), ...),
// each crelu(X_i) having `groupsPer` groups of 4 channels; the block for buffer i, group g is
// i*groupsPer + g (the order the weight files use).
void place1x1(std::vector<float>& oihw, int cin, int rowOffset, int outCount, const ConvWeights& c,
              int buffers, int groupsPer, const std::vector<int>& outRows) {
    for (int q = 0; q < outCount; ++q)
        for (int i = 0; i < buffers; ++i)
            for (int g = 0; g < groupsPer; ++g)
                for (int ci = 0; ci < 4; ++ci) {
                    size_t block = static_cast<size_t>(i) * groupsPer + g;
                    int inChannel = (i * groupsPer + g) * 4 + ci;
                    oihw[static_cast<size_t>(outRows[q] + rowOffset) * cin + inChannel] =
                        tapWeight(c, block, ci, q);
                }
}

}  // namespace

ImportedNet importAnime4kNetwork(const std::string& file, ModelBuilder& b, const std::string& input,
                                 const std::string& prefix) {
    json doc;
    try {
        doc = json::parse(readFileLimited(file, kMaxJsonBytes));
    } catch (const json::exception& e) {
        throw ModelcError(file + ": not valid JSON: " + e.what());
    }
    if (!doc.is_object() || !doc.contains("layers") || !doc["layers"].is_object())
        throw ModelcError(file + ": no 'layers' object");
    WeightFile wf(doc["layers"], file);

    const bool upscale = wf.has("pixel_shuffle");
    const bool restore = wf.has("conv2d_out_tf");
    if (upscale == restore) throw ModelcError(file + ": neither a 2x nor a restore Anime4K network");
    const bool pairs = wf.has("conv2d_tf1");  // the L nets keep two buffers per stage
    const int width = pairs ? 8 : 4;          // channels of one stage tensor
    const int blocksPer = pairs ? 4 : 2;      // weight blocks per stage in CReLU form (per tap)
    auto key = [](int i, const char* suffix) {
        return (i == 0 ? std::string("conv2d_tf") : "conv2d_" + std::to_string(i) + "_tf") + suffix;
    };

    // Stage 0 reads the picture.
    std::vector<std::string> stages;
    {
        std::vector<float> w(static_cast<size_t>(width) * 3 * 9), bias(width);
        placeFirst(w, bias, 0, wf.conv(key(0, ""), 9));
        if (pairs) placeFirst(w, bias, 4, wf.conv(key(0, "1"), 9));
        stages.push_back(prefix + "s0");
        b.conv(stages.back(), input, 3, 3, width, Padding::Edge, w, bias);
    }
    // Further stages: 3x3 on crelu of the previous stage, as long as the file has them.
    std::vector<std::string> crelus;
    auto crelu = [&](size_t i) {
        while (crelus.size() <= i) {
            crelus.push_back(prefix + "r" + std::to_string(crelus.size()));
            b.layer("crelu", crelus.back(), {stages[crelus.size() - 1]});
        }
        return crelus[i];
    };
    const size_t stageBlocks = static_cast<size_t>(9 * blocksPer);
    for (int i = 1; wf.has(key(i, "")) && wf.weightCount(key(i, "")) == stageBlocks * 16; ++i) {
        std::vector<float> w(static_cast<size_t>(width) * 2 * width * 9), bias(width);
        auto cA = wf.conv(key(i, ""), stageBlocks);
        place3x3(w, 2 * width, 0, cA, blocksPer);
        for (int co = 0; co < 4; ++co) bias[co] = cA.b[co];
        if (pairs) {
            auto cB = wf.conv(key(i, "1"), stageBlocks);
            place3x3(w, 2 * width, 4, cB, blocksPer);
            for (int co = 0; co < 4; ++co) bias[4 + co] = cB.b[co];
        }
        std::string in = crelu(stages.size() - 1);
        stages.push_back(prefix + "s" + std::to_string(i));
        b.conv(stages.back(), in, 3, 2 * width, width, Padding::Edge, w, bias);
    }
    const int nStages = static_cast<int>(stages.size());
    const int allCin = nStages * 2 * width;  // concat of every stage's crelu

    // The tail: which layers hold the residual and whether they read the last stage (3x3) or all
    // stages (1x1). Residual channels: 2x nets give 4 sub-pixels per colour, restore nets 1 per colour.
    std::vector<std::string> tailKeys;
    if (upscale) {
        if (wf.has("conv2d_last_tf1")) {
            tailKeys = {"conv2d_last_tf", "conv2d_last_tf1", "conv2d_last_tf2"};
        } else if (wf.has("conv2d_last_tf")) {
            tailKeys = {"conv2d_last_tf"};
        } else {
            std::string k = key(nStages, "");
            tailKeys = {k, k + "1", k + "2"};
        }
    } else {
        tailKeys = {"conv2d_out_tf"};
    }
    for (const auto& k : tailKeys)
        if (!wf.has(k)) throw ModelcError(file + ": layer '" + k + "' is missing");
    const size_t tailCount = wf.weightCount(tailKeys[0]);
    bool tailIsWide;  // 1x1 over every stage
    if (tailCount == stageBlocks * 16)
        tailIsWide = false;
    else if (tailCount == static_cast<size_t>(nStages) * blocksPer * 16)
        tailIsWide = true;
    else
        throw ModelcError(file + ": layer '" + tailKeys[0] + "' has " + std::to_string(tailCount) +
                          " weights, which fits neither the last stage nor all stages");

    // Output rows of the residual conv. 2x: row (q*3 + colour) is sub-pixel q of that colour, so
    // that depth-to-space (DCR) puts sub-pixel q = (Y%2)*2 + X%2 at its place. A single tail layer
    // feeds all three colours alike. Restore: rows 0..2 are R, G, B; the alpha residual is dropped.
    const int rcout = upscale ? 12 : 3;
    const int k = tailIsWide ? 1 : 3;
    const int tailCin = tailIsWide ? allCin : 2 * width;
    std::vector<float> w(static_cast<size_t>(rcout) * tailCin * k * k, 0.0f), bias(rcout, 0.0f);
    for (int colour = 0; colour < 3; ++colour) {
        const auto& tk = tailKeys[tailKeys.size() == 1 ? 0 : colour];
        auto c = wf.conv(tk, tailCount / 16);
        // Scatter the layer's four outputs into a 4-row scratch kernel, then copy the rows we keep.
        std::vector<float> scratch(static_cast<size_t>(4) * tailCin * k * k, 0.0f);
        if (tailIsWide)
            place1x1(scratch, tailCin, 0, 4, c, nStages, blocksPer, {0, 1, 2, 3});
        else
            place3x3(scratch, tailCin, 0, c, blocksPer);
        const size_t rowSize = static_cast<size_t>(tailCin) * k * k;
        if (upscale) {
            for (int q = 0; q < 4; ++q) {
                std::copy_n(scratch.begin() + q * rowSize, rowSize, w.begin() + (q * 3 + colour) * rowSize);
                bias[q * 3 + colour] = c.b[q];
            }
        } else {
            std::copy_n(scratch.begin() + colour * rowSize, rowSize, w.begin() + colour * rowSize);
            bias[colour] = c.b[colour];
        }
    }
    std::string tailIn;
    if (tailIsWide) {
        std::vector<std::string> all;
        for (int i = 0; i < nStages; ++i) all.push_back(crelu(i));
        tailIn = prefix + "all";
        b.layer("concat", tailIn, all);
    } else {
        tailIn = crelu(nStages - 1);
    }
    const std::string residual = prefix + "res";
    b.conv(residual, tailIn, k, tailCin, rcout, Padding::Edge, w, bias);

    if (upscale) {
        b.layer("d2s", prefix + "detail", {residual}, "factor=2");
        b.layer("bilinear2x", prefix + "base", {input});
        b.layer("add", prefix + "out", {prefix + "base", prefix + "detail"});
        return {prefix + "out", 2};
    }
    b.layer("add", prefix + "out", {input, residual});
    return {prefix + "out", 1};
}

}  // namespace modelc
