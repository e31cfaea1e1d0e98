/*
 * Turns a pair of model files into a Model: the text is cut into statements, a parser builds
 * tensors and layers from them, and the binary weights are then read into one flat array. Parsing
 * comes first because the layers decide how many weights the binary file has to hold. A layer can
 * use only tensors defined on earlier lines, so the layer list is already in an order that can be
 * run from front to back. The parser's running weight count gives a weighted layer its offset into
 * the flat array. A file that breaks a rule ends in a QiroError naming it, often with the line.
 */
#include "qiro/model_loader.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "fileio/byte_order.h"
#include "fileio/file_error.h"
#include "fileio/posix_file.h"
#include "qiro/error.h"
#include "qiro/model_file.h"
#include "qiro/op_registry.h"

namespace qiro {

// The weights and the 64-bit count are copied by memcpy with no byte swapping, so a big-endian
// build has to stop here instead of loading wrong numbers.
static_assert(std::endian::native == std::endian::little, "model files are little-endian");

namespace fs = std::filesystem;

// Dots and slashes are refused, so loadModel can join the name to its folder as a single path
// component. The explicit ranges keep the answer independent of the locale.
bool isValidModelName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {

// One line that is neither blank nor a comment. splitStatements lets none through without a first
// word, which is why the parser reads words[0] unchecked.
struct Statement {
    // Counted from 1 over every line of the text, blank and comment lines included, so messages
    // match what an editor shows.
    int line = 0;
    std::vector<std::string> words;           // words without '='
    std::map<std::string, std::string> keys;  // key=value words
};

[[noreturn]] void failAt(const std::string& file, int line, const std::string& reason) {
    throw QiroError(file + ": line " + std::to_string(line) + ": " + reason);
}

// Words must come before keys: "conv b a k=3 cin=8" gives the words conv, b, a and the keys k=3,
// cin=8. What the words and keys mean is left to ParamParser.
std::vector<Statement> splitStatements(std::string_view text, const std::string& file) {
    std::vector<Statement> out;
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then lands one past the
        // size, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // Drops the carriage return of a CRLF ending; left in place it would be refused below as a
        // control character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Statement st;
        st.line = lineNo;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i >= line.size()) break;
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
            std::string word(line.substr(i, j - i));
            i = j;
            // The bytes must be unsigned here: with a signed char, UTF-8 bytes from 0x80 up would
            // be negative, fall below 0x20 and be refused.
            for (unsigned char c : word)
                if (c < 0x20 || c == 0x7f) failAt(file, lineNo, "control character in the text");
            // '#' opens a comment only at the start of the line's first word; later in a line it
            // is plain text. The rest of a comment is skipped without the control character check.
            if (st.words.empty() && st.keys.empty() && word[0] == '#') break;
            // The first '=' splits the word, so "a=b=c" is key a with the value "b=c". It also
            // follows that a tensor name cannot contain '='.
            const std::size_t eq = word.find('=');
            if (eq == std::string::npos) {
                if (!st.keys.empty()) failAt(file, lineNo, "word after the keys: " + word);
                st.words.push_back(word);
            } else {
                std::string key = word.substr(0, eq);
                if (key.empty() || eq + 1 == word.size()) failAt(file, lineNo, "malformed key: " + word);
                // emplace keeps the existing entry and reports false for a repeated key, so
                // neither value silently wins.
                if (!st.keys.emplace(key, word.substr(eq + 1)).second)
                    failAt(file, lineNo, "key given twice: " + key);
            }
        }
        if (!st.words.empty() || !st.keys.empty()) {
            if (st.words.empty()) failAt(file, lineNo, "a line must start with a word");
            out.push_back(std::move(st));
        }
    }
    return out;
}

// A comma separates the inputs of a layer, so a tensor with one in its name could be defined but
// never looked up.
bool isValidTensorName(const std::string& name) {
    return !name.empty() && name.size() <= 256 && name.find(',') == std::string::npos;
}

// Builds the model in one pass over the statements. parse() moves the result out, so an object
// serves a single call.
class ParamParser {
  public:
    ParamParser(std::string_view text, const std::string& file) : m_file(file) {
        m_statements = splitStatements(text, file);
    }

    // The order is fixed: header, model line, input, layers, output. Later steps rely on it: the
    // input and layer checks need the kind, and the output check needs the scale, both set by the
    // model line.
    Model parse() {
        if (m_statements.empty()) throw QiroError(m_file + ": empty model file");
        readHeader(m_statements[0]);
        std::size_t i = 1;
        // When the text ends early there is no statement to blame, so the message takes the line
        // of the last one present.
        if (i >= m_statements.size() || m_statements[i].words[0] != "model")
            failAt(i < m_statements.size() ? m_statements[i].line : m_statements.back().line,
                   "expected the model line after the header");
        readModelLine(m_statements[i++]);
        if (i >= m_statements.size() || m_statements[i].words[0] != "input")
            failAt(i < m_statements.size() ? m_statements[i].line : m_statements.back().line,
                   "expected the input line");
        readInput(m_statements[i++]);
        bool haveOutput = false;
        for (; i < m_statements.size(); ++i) {
            const Statement& st = m_statements[i];
            if (haveOutput) failAt(st.line, "statement after the output line");
            if (st.words[0] == "output") {
                readOutput(st);
                haveOutput = true;
            } else {
                readLayer(st);
            }
        }
        if (!haveOutput) throw QiroError(m_file + ": no output line");
        return std::move(m_model);
    }

  private:
    // Hides the free function of the same name inside the class, hence the qualified call.
    [[noreturn]] void failAt(int line, const std::string& reason) const {
        qiro::failAt(m_file, line, reason);
    }

    void readHeader(const Statement& st) {
        // Checked before the word count, so a file of another sort is reported as such and not as
        // a malformed header.
        if (st.words[0] != model_file::kParamMagic)
            throw QiroError(m_file + ": not a qiro model file (bad magic)");
        if (st.words.size() != 2 || !st.keys.empty()) failAt(st.line, "malformed header");
        const std::string version = std::to_string(model_file::kParamVersion);
        // Compared as text, so "01" is refused although it is the same number.
        if (st.words[1] != version)
            failAt(st.line, "unsupported format version " + st.words[1] + " (this engine reads version " +
                                version + ")");
    }

    void readModelLine(const Statement& st) {
        if (st.words.size() != 1) failAt(st.line, "unexpected word on the model line");
        LayerReader r(m_file, st.line, st.keys, {});
        // The range check alone would let 3, 5, 6 and 7 through, so the list of allowed factors
        // follows it.
        m_model.scale = r.intKey("scale", 1, 8);
        if (m_model.scale != 1 && m_model.scale != 2 && m_model.scale != 4 && m_model.scale != 8)
            r.fail("scale must be 1, 2, 4 or 8");
        m_model.range = r.intKey("range", 1, 255);
        if (m_model.range != 1 && m_model.range != 255) r.fail("range must be 1 or 255");
        // An absent halo leaves the field at its default, which keeps it distinct from an explicit
        // halo=0 at this point.
        if (r.hasKey("halo")) m_model.halo = r.intKey("halo", 0, 4096);
        if (r.hasKey("kind"))
            m_model.kind = r.textKey("kind", {"network", "inpaint"}) == "inpaint" ? ModelKind::Inpaint
                                                                                  : ModelKind::Network;
        r.rejectUnusedKeys();
    }

    // Adds a tensor and returns its index, which stands for it in the rest of the model.
    // `producer` is the index of the layer that makes it, or -1 for the graph input. The caller
    // fills in the shape afterwards.
    int defineTensor(const Statement& st, const std::string& name, int producer) {
        if (!isValidTensorName(name)) failAt(st.line, "bad tensor name: " + name);
        if (m_byName.count(name)) failAt(st.line, "tensor " + name + " is defined twice");
        TensorInfo t;
        t.name = name;
        t.producer = producer;
        m_model.tensors.push_back(t);
        m_byName[name] = int(m_model.tensors.size()) - 1;
        return int(m_model.tensors.size()) - 1;
    }

    // Sees only the tensors defined so far, so forward references and cycles cannot be written. An
    // empty name, as in "a,,b", fails here too, because defineTensor accepts none.
    int lookup(const Statement& st, const std::string& name) const {
        auto it = m_byName.find(name);
        if (it == m_byName.end()) failAt(st.line, "tensor " + name + " is not defined above");
        return it->second;
    }

    void readInput(const Statement& st) {
        if (st.words.size() != 2) failAt(st.line, "the input line needs one tensor name");
        LayerReader r(m_file, st.line, st.keys, {});
        // Four channels pass only for an inpaint model; the next check holds a network to three.
        const int channels = r.intKey("channels", 3, 4);
        if (m_model.kind == ModelKind::Network && channels != 3) r.fail("a network's input has 3 channels");
        r.rejectUnusedKeys();
        m_model.input = defineTensor(st, st.words[1], -1);
        m_model.tensors[m_model.input].channels = channels;
    }

    void readOutput(const Statement& st) {
        if (st.words.size() != 2 || !st.keys.empty())
            failAt(st.line, "the output line needs one tensor name");
        m_model.output = lookup(st, st.words[1]);
        const TensorInfo& t = m_model.tensors[m_model.output];
        if (t.channels != 3)
            failAt(st.line, "the output has " + std::to_string(t.channels) + " channels, not 3");
        // Compares the scale built up through the layers with the declared one: a graph with a
        // single factor=2 upsample under scale=4 is refused here.
        if (t.scale != m_model.scale)
            failAt(st.line,
                   "the output is " + std::to_string(t.scale) +
                       " times the input, but the model says scale=" + std::to_string(m_model.scale));
    }

    // Resolves the inputs, lets the op's own configure step check the keys and work out the output
    // shape, then assigns the weights and registers the new tensor.
    void readLayer(const Statement& st) {
        const OpSpec* opSpec = findOp(st.words[0]);
        if (!opSpec) failAt(st.line, "unknown op " + st.words[0]);
        if (opSpec->kind == OpKind::Inpaint && m_model.kind != ModelKind::Inpaint)
            failAt(st.line, "op inpaint needs kind=inpaint on the model line");
        if (m_model.layers.size() >= kMaxLayers) failAt(st.line, "too many layers");
        if (st.words.size() != 3)
            failAt(st.line, "expected: " + st.words[0] + " <output> <inputs> key=value...");
        Layer layer;
        layer.op = opSpec->kind;
        layer.line = st.line;
        std::vector<const TensorInfo*> inputs;
        std::string list = st.words[2];
        std::size_t pos = 0;
        while (true) {
            const std::size_t comma = list.find(',', pos);
            const std::string name =
                list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            // Tested before the lookup, so a list that is too long stops at the first surplus
            // name.
            if (int(layer.inputs.size()) >= opSpec->maxInputs || layer.inputs.size() >= 4096)
                failAt(st.line, "too many inputs for " + st.words[0]);
            layer.inputs.push_back(lookup(st, name));
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        if (int(layer.inputs.size()) < opSpec->minInputs)
            failAt(st.line, "too few inputs for " + st.words[0]);
        // These pointers go into m_model.tensors, which may reallocate when it grows. They are
        // taken after the lookups and must not be used once defineTensor has run below.
        for (int idx : layer.inputs) inputs.push_back(&m_model.tensors[idx]);
        LayerReader reader(m_file, st.line, st.keys, inputs);
        TensorInfo out;
        opSpec->configure(reader, layer, out);
        // Has to follow configure, which is where the op's keys are read.
        reader.rejectUnusedKeys();
        if (layer.weightCount()) {
            // Any layer with weights is treated as a conv here; another op with weights would need
            // its own place for the offset. The offset is the count before this layer is added:
            // after a first conv with k=3 cin=3 cout=8, which takes 216 + 8 = 224 floats, the next
            // one starts at 224.
            layer.as<ConvParams>().weightOffset = std::size_t(m_weightCount);
            m_weightCount += layer.weightCount();
            if (m_weightCount > kMaxWeights)
                failAt(st.line, "the model needs more weights than the engine allows");
        }
        // Defined only after the inputs are resolved, so a layer cannot name its own output as an
        // input. The layer is not in the list yet, so the list's size is the index it is about to
        // get.
        const int index = defineTensor(st, st.words[1], int(m_model.layers.size()));
        m_model.tensors[index].channels = out.channels;
        m_model.tensors[index].scale = out.scale;
        layer.output = index;
        m_model.layers.push_back(std::move(layer));
    }

    std::string m_file;
    std::vector<Statement> m_statements;
    Model m_model;
    // Tensor name to its index in m_model.tensors.
    std::map<std::string, int> m_byName;
    // Weights needed by the layers read so far, which is also the offset for the next layer that
    // has any.
    std::uint64_t m_weightCount = 0;
};

// memcpy because p need not be aligned for a 64-bit read.
std::uint64_t readU64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

// `fileName` serves the messages only; no file is opened here.
Model parseParam(std::string_view text, const std::string& fileName) {
    return ParamParser(text, fileName).parse();
}

std::uint64_t requiredWeightCount(const Model& model) {
    std::uint64_t n = 0;
    for (const Layer& l : model.layers) n += l.weightCount();
    return n;
}

namespace {

// Version 2 body: blocks of (uint32 type, uint32 count, values) until every weight is read.
void readBlocks(const std::string& path, const std::string& bytes, std::size_t pos, std::vector<float>& out) {
    // pos never passes bytes.size(), so the unsigned subtractions below cannot wrap. As an
    // example, 5 weights may come as 2 floats (8 + 8 bytes) and 3 halves (8 + 6 bytes and 2 of
    // padding), 32 bytes in all.
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (bytes.size() - pos < model_file::kBlockHeaderBytes)
            throw QiroError(path + ": truncated (a block header is missing after " + std::to_string(filled) +
                            " weights)");
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        const std::uint32_t type = fileio::readLittleEndian32(p);
        // Widened to 64 bits so that the byte sizes computed from it cannot overflow.
        const std::uint64_t count = fileio::readLittleEndian32(p + 4);
        pos += model_file::kBlockHeaderBytes;
        const bool isFloat = type == std::uint32_t(model_file::BlockType::Float32);
        if (!isFloat && type != std::uint32_t(model_file::BlockType::Half))
            throw QiroError(path + ": damaged (unknown block type " + std::to_string(type) + ")");
        // Bounds the writes into `out`, and refusing 0 means each block fills at least one weight.
        if (count == 0 || count > out.size() - filled)
            throw QiroError(path + ": damaged (a block of " + std::to_string(count) +
                            " weights does not fit)");
        // Half blocks are padded to a multiple of 4 bytes: 3 halves take 6 bytes and occupy (6 +
        // 3) / 4 * 4 = 8, while 4 halves take exactly 8.
        const std::uint64_t size = isFloat ? count * 4 : (count * 2 + 3) / 4 * 4;
        if (bytes.size() - pos < size) throw QiroError(path + ": truncated (a block ends early)");
        if (isFloat) {
            std::memcpy(out.data() + filled, bytes.data() + pos, std::size_t(count) * 4);
        } else {
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint16_t h;
                std::memcpy(&h, bytes.data() + pos + 2 * i, 2);
                out[filled + i] = halfToFloat(h);
            }
        }
        filled += std::size_t(count);
        pos += std::size_t(size);
    }
    if (pos != bytes.size())
        throw QiroError(path + ": " + std::to_string(bytes.size() - pos) + " bytes after the weights");
}

}  // namespace

namespace {

// The whole file at `path`, of at most `maxBytes`, read through the shared file layer; its
// failures in the engine's own words, naming the file `shown`. `tooLarge` words the refusal of a
// bigger file from its size.
std::string readModelPart(const std::string& path, const std::string& shown, std::uint64_t maxBytes,
                          const std::function<std::string(std::uint64_t)>& tooLarge) {
    try {
        return fileio::readFileLimited(path, maxBytes);
    } catch (const fileio::FileError& error) {
        if (error.code() == fileio::kTooLarge) {
            // The layer has refused the file before reading it; its size is only needed for the words.
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(path, ec);
            // If the size cannot be read, the smallest size that would have been refused stands in
            // for it.
            throw QiroError(shown + ": " + tooLarge(ec ? maxBytes + 1 : size));
        }
        // Tested before the codes below, so a failure while reading is not reported as a file that
        // cannot be opened.
        if (error.step() == fileio::FileStep::Read) throw QiroError(shown + ": read error");
        switch (error.code()) {
            case ENOENT:
            case ENOTDIR:
            case ELOOP:
                throw QiroError(shown + ": missing");
            case EISDIR:
            case fileio::kNotRegularFile:
                throw QiroError(shown + ": not a regular file");
            default:
                throw QiroError(shown + ": cannot open");
        }
    }
}

// Reads the file at `path`; messages name it `shown`.
void readWeights(Model& model, const std::string& path, const std::string& shown) {
    using namespace model_file;
    // Taken from the parsed layers, not from the file, so the size limit and the later checks do
    // not depend on what the file claims.
    const std::uint64_t expected = requiredWeightCount(model);
    // Version 2 stores half floats in blocks: never more than 8 bytes a weight plus the header.
    const std::string bytes =
        readModelPart(path, shown, kBinHeaderBytes + 8 * expected + 8, [&](std::uint64_t size) {
            return std::to_string(size) + " bytes, far more than the " + std::to_string(expected) +
                   " weights of " + model.paramPath + " need";
        });
    const std::uint64_t size = bytes.size();
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
    // Must precede the header reads below, which go to fixed offsets without looking at the size.
    if (size < kBinHeaderBytes)
        throw QiroError(shown + ": truncated (expected " + std::to_string(kBinHeaderBytes + 4 * expected) +
                        " bytes, found " + std::to_string(size) + ")");
    if (std::memcmp(header, kBinMagic.data(), kBinMagic.size()) != 0)
        throw QiroError(shown + ": not a qiro weight file (bad magic)");
    const std::uint32_t version = fileio::readLittleEndian32(header + kBinVersionOffset);
    if (version != kBinVersionFloat && version != kBinVersionBlocks)
        throw QiroError(shown + ": unsupported format version " + std::to_string(version) +
                        " (this engine reads versions " + std::to_string(kBinVersionFloat) + " and " +
                        std::to_string(kBinVersionBlocks) + ")");
    if (fileio::readLittleEndian32(header + kBinReservedOffset) != 0)
        throw QiroError(shown + ": damaged header (reserved field is not 0)");
    const std::uint64_t n = readU64(header + kBinCountOffset);
    // Checked before the resize, so a damaged count cannot ask for a huge allocation.
    if (n != expected)
        throw QiroError(shown + ": holds " + std::to_string(n) + " weights but " + model.paramPath +
                        " needs " + std::to_string(expected));
    model.weights.resize(std::size_t(n));
    if (version == kBinVersionFloat) {
        const std::uint64_t expectedBytes = kBinHeaderBytes + 4 * n;
        if (size < expectedBytes)
            throw QiroError(shown + ": truncated (expected " + std::to_string(expectedBytes) +
                            " bytes, found " + std::to_string(size) + ")");
        if (size > expectedBytes)
            throw QiroError(shown + ": " + std::to_string(size - expectedBytes) +
                            " bytes after the weights (expected " + std::to_string(expectedBytes) +
                            " bytes, found " + std::to_string(size) + ")");
        // A model without weights has an empty vector whose data() may be null, and memcpy must
        // not be given a null pointer even for zero bytes.
        if (n) std::memcpy(model.weights.data(), bytes.data() + kBinHeaderBytes, std::size_t(n) * 4);
    } else {
        readBlocks(shown, bytes, kBinHeaderBytes, model.weights);
    }
    // Covers both formats, since raw floats and half floats can each encode infinities and NaN.
    for (std::size_t i = 0; i < model.weights.size(); ++i)
        if (!std::isfinite(model.weights[i]))
            throw QiroError(shown + ": damaged (weight " + std::to_string(i) + " is not a finite number)");
    model.binPath = shown;
}

}  // namespace

void loadWeights(Model& model, const std::string& path) { readWeights(model, path, path); }

// The files are opened by the paths, while the messages and the model's stored paths use the
// names, so the two may differ.
Model loadModelFiles(const std::string& paramPath, const std::string& binPath, const std::string& paramName,
                     const std::string& binName) {
    const std::string text = readModelPart(paramPath, paramName, kMaxParamBytes, [](std::uint64_t) {
        return std::string("too large for a model description");
    });
    Model model = parseParam(text, paramName);
    // Set before the weights are read, because the messages of readWeights quote it.
    model.paramPath = paramName;
    readWeights(model, binPath, binName);
    return model;
}

Model loadModel(const std::string& folder, const std::string& name) {
    // The name is checked before it becomes part of a path.
    if (!isValidModelName(name))
        throw QiroError("invalid model name \"" + name + "\" (letters, digits, '_' and '-' only)");
    const std::string base = (fs::path(folder) / name).string();
    Model model = loadModelFiles(base + ".param", base + ".bin", base + ".param", base + ".bin");
    model.name = name;
    return model;
}

}  // namespace qiro
