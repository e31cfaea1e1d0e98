// Builds one engine model (<name>.param text and <name>.bin weights) layer by layer, checking tensor
// names and channel counts as it goes; the engine's ModelWriter (qiro/model_writer.h) writes the
// files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qiro/graph.h"
#include "qiro/model_file.h"
#include "qiro/model_writer.h"

namespace modelc {

// A conv's padding, as the engine reads it (zero, edge, or none: an unpadded conv shrinks).
using qiro::Padding;
// Its key in a conv line: "pad=zero", "pad=edge", "pad=none".
std::string paddingKey(Padding pad);

class ModelBuilder {
  public:
    // scale: output size / input size; range: value of full white (1 or 255); halo: 0 = let the
    // engine derive it from the graph.
    ModelBuilder(int scale, int range, int halo);

    // Declares the picture input tensor (3 channels). Call once, first.
    void input(const std::string& name);
    // Appends a conv layer. oihw holds cout*cin*k*k floats (o, i, ky, kx), bias cout floats.
    // Throws ModelcError when the sizes disagree or an input tensor is unknown.
    void conv(const std::string& out, const std::string& in, int k, int cin, int cout, Padding pad,
              const std::vector<float>& oihw, const std::vector<float>& bias);
    // Appends a weightless layer: "<op> <out> <in,...> <keys>".
    void layer(const std::string& op, const std::string& out, const std::vector<std::string>& ins,
               const std::string& keys = "");
    // Appends a layer that owns weights (conv, deconv, dense, prelu): its line with `keys`, an output
    // of `channelsOut` channels, and its weights in the order the op reads them. Each block is kept
    // as half floats when `half` says the values came as half floats (exact), else as float32.
    struct WeightBlock {
        std::vector<float> values;
        bool half = false;
    };
    void weighted(const std::string& op, const std::string& out, const std::string& in, const std::string& keys,
                  int channelsOut, const std::vector<WeightBlock>& blocks);
    // Declares the result tensor. Call once, last.
    void output(const std::string& name);

    // Number of channels of a tensor defined so far (0 when unknown).
    int channels(const std::string& name) const;

    std::string paramText() const { return m_file.paramText(); }
    const std::vector<float>& weights() const { return m_file.weights(); }
    int convCount() const { return m_convs; }

    // Writes dir/<name>.param and dir/<name>.bin through temporary names, renamed into place only
    // once the engine's loader has read them back unchanged. Throws ModelcError naming the file on
    // any I/O failure and when the loader refuses the model.
    void write(const std::string& dir, const std::string& name) const;

  private:
    void define(const std::string& name, int channels);
    void require(const std::string& name) const;

    int m_scale;
    int m_range;
    int m_halo;
    int m_convs = 0;
    bool m_haveOutput = false;
    std::vector<std::pair<std::string, int>> m_tensors;
    qiro::ModelWriter m_file;
};

// IEEE half float conversions, the engine's own (floatToHalf rounds to nearest even).
using qiro::floatToHalf;
using qiro::halfToFloat;

// Formats a float so that parsing the text gives back exactly the same float.
std::string formatFloat(float v);

}  // namespace modelc
