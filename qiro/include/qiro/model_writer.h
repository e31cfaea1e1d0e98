// Writing model files (format in model_file.h): the one writer that every producer of model files
// uses (the converter modelc, the engine's tests), so the layout exists once beside the loader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qiro {

// How a run of weights is stored in the .bin: float32, or half floats for values that came as
// half floats (exact, and half the size).
enum class WeightStorage { Float32, Half };

class ModelWriter {
  public:
    // Appends one statement of the .param (the model, input, layer and output lines, or a "#"
    // comment), without the line break; the header line is the writer's own.
    void addLine(std::string statement);
    // Appends weights in the order the layers read them. Half-stored values are rounded to the
    // nearest half float when written.
    void addWeights(std::span<const float> values, WeightStorage storage = WeightStorage::Float32);

    // The .param text: the header line, then every statement with a line break.
    std::string paramText() const;
    // The .bin bytes: version 1 when every weight is float32 (the layout older engines read),
    // else version 2 with one block per run of equally stored weights.
    std::string binBytes() const;
    // The weights as given, in file order.
    const std::vector<float>& weights() const { return m_weights; }
    // The weights as the loader will read them back (half-stored ones rounded).
    std::vector<float> storedWeights() const;

    // Writes <folder>/<name>.param and <folder>/<name>.bin: both under temporary names beside
    // their final ones, flushed to disk, then read back with the engine's loader and compared with
    // what was meant; only a pair that loads and matches is renamed into place. Throws QiroError
    // naming the file on any failure, leaving no temporary file and no new file under the final
    // names.
    void write(const std::string& folder, const std::string& name) const;

  private:
    struct Block {
        std::size_t count = 0;
        WeightStorage storage = WeightStorage::Float32;
    };

    std::vector<std::string> m_lines;
    std::vector<float> m_weights;
    std::vector<Block> m_blocks;
};

}  // namespace qiro
