// Keras graph import on a small network written by the test: the graph follows inbound nodes (not
// the order layers are listed in), weights are found by name across shard boundaries, and every
// kernel lands in the engine's OIHW order, checked by evaluating each conv both ways.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "model_builder.h"
#include "modelc_error.h"
#include "network_import.h"
#include "test_files.h"

namespace {

using modeltest::TempDir;
using nlohmann::json;

// A Keras inbound node is a list of references, each holding layer name, node index, tensor index
// and call arguments. One node with one reference therefore needs three nested lists, and the
// input's name sits at ["inbound_nodes"][0][0][0], where the damage cases below edit it.
json conv(const std::string& name, const std::string& in, int k, int filters,
          const std::string& padding = "same") {
    return {{"class_name", "Conv2D"},
            {"name", name},
            {"config",
             {{"name", name},
              {"filters", filters},
              {"kernel_size", {k, k}},
              {"strides", {1, 1}},
              {"padding", padding},
              {"data_format", "channels_last"},
              {"dilation_rate", {1, 1}},
              {"groups", 1},
              {"activation", "linear"},
              {"use_bias", true}}},
            {"inbound_nodes", {{{in, 0, 0, json::object()}}}}};
}

// All inputs go into a single node, as for a layer called once, and their order is kept because
// Concatenate depends on it. Without inputs the node list is empty, which marks a source such as
// InputLayer.
json layer(const std::string& cls, const std::string& name, const std::vector<std::string>& ins,
           json config = json::object()) {
    config["name"] = name;
    json refs = json::array();
    for (const auto& in : ins) refs.push_back({in, 0, 0, json::object()});
    return {{"class_name", cls},
            {"name", name},
            {"config", config},
            {"inbound_nodes", ins.empty() ? json::array() : json::array({refs})}};
}

// k is the side of the square kernel, so a conv owns k*k*cin*cout kernel floats followed by cout
// biases.
struct ConvShape {
    std::string name;
    int k, cin, cout;
};

// The test network:  LR -> zz_conv(3x3) -> relu_a -> aa_conv(1x1) --+
//                                             \--------------------- b_cat -> beta -> mid_conv -> ps(2x) -+
//                     LR -> up(2x) ------------------------------------------------------------------ add ->
//                     SR(5x5)
class KerasImport : public testing::Test {
  public:
    void SetUp() override {
        // These shapes must agree with the layers below, since the weights are generated from
        // them. mid_conv reads 8 channels because b_cat joins 4 and 4, and gives 12 because a 2x
        // pixel shuffle divides by four, leaving the 3 that `add` needs.
        convs = {{"zz_conv", 3, 3, 4}, {"aa_conv", 1, 4, 4}, {"mid_conv", 3, 8, 12}, {"SR", 5, 3, 3}};
        std::vector<json> layers = {
            layer("InputLayer", "LR", {}, {{"batch_input_shape", {nullptr, nullptr, nullptr, 3}}}),
            conv("zz_conv", "LR", 3, 4),
            layer("Activation", "relu_a", {"zz_conv"}, {{"activation", "relu"}}),
            conv("aa_conv", "relu_a", 1, 4, "valid"),
            layer("Concatenate", "b_cat", {"aa_conv", "relu_a"}, {{"axis", 3}}),
            layer("MultiplyBeta", "beta", {"b_cat"}, {{"beta", 0.2}}),
            conv("mid_conv", "beta", 3, 12),
            layer("PixelShuffle2x", "ps", {"mid_conv"}, {{"scale", 2}}),
            layer("UpSampling2D", "up", {"LR"}, {{"size", {2, 2}}, {"interpolation", "nearest"}}),
            layer("Add", "add", {"ps", "up"}),
            conv("SR", "add", 5, 3),
        };
        // Listed backwards: the importer must follow inbound nodes, not the list.
        json listed = json::array();
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) listed.push_back(*it);
        doc = {{"format", "layers-model"},
               {"modelTopology",
                {{"model_config",
                  {{"class_name", "Functional"},
                   {"config",
                    {{"name", "net"},
                     {"layers", listed},
                     {"input_layers", {{"LR", 0, 0}}},
                     {"output_layers", {{"SR", 0, 0}}}}}}}}}};
        // Manifest in name order (kernel before bias), one stream split into two shards mid-tensor.
        std::map<std::string, ConvShape> byName;
        // The map sorts by byte value, so capitals come first: SR, aa_conv, mid_conv, zz_conv.
        // This differs from graph order, so weights taken merely in sequence would reach the wrong
        // layers.
        for (const auto& c : convs) byName[c.name] = c;
        json entries = json::array();
        std::string stream;
        unsigned seed = 1;
        for (const auto& [name, c] : byName) {
            // The seed advances with each tensor, so no two hold the same run of values and a
            // mix-up shows.
            kernels[name] = modeltest::randomFloats(static_cast<size_t>(c.k) * c.k * c.cin * c.cout, seed++);
            biases[name] = modeltest::randomFloats(c.cout, seed++);
            // Entries and bytes must be added in the same order: the manifest gives no offsets, so
            // a tensor's place follows from the sizes of those before it.
            entries.push_back(
                {{"name", name + "/kernel"}, {"shape", {c.k, c.k, c.cin, c.cout}}, {"dtype", "float32"}});
            entries.push_back({{"name", name + "/bias"}, {"shape", {c.cout}}, {"dtype", "float32"}});
            stream += modeltest::floatBytes(kernels[name]) + modeltest::floatBytes(biases[name]);
        }
        // 1001 is no multiple of 4, so the cut also falls inside a float. SR takes 228 floats and
        // aa_conv 20, so mid_conv's kernel starts at float 248 and its third value, bytes 1000 to
        // 1003, has one byte in the first shard and three in the second.
        shard1 = stream.substr(0, 1001);
        shard2 = stream.substr(1001);
        doc["weightsManifest"] = {
            {{"paths", {"group1-shard1of2.bin", "group1-shard2of2.bin"}}, {"weights", entries}}};
    }

    // Writes the files and imports; returns the builder.
    modelc::ModelBuilder import() {
        // The files are written from the members on each call, so a test can damage `doc` or a
        // shard after SetUp and the importer will see it.
        modeltest::writeFile(dir.path("model.json"), doc.dump());
        modeltest::writeFile(dir.path("group1-shard1of2.bin"), shard1);
        modeltest::writeFile(dir.path("group1-shard2of2.bin"), shard2);
        modelc::ModelBuilder b(2, 255, 0);
        b.input("input");
        auto net = modelc::importKerasNetwork(dir.path("model.json"), b, "input", "n1_");
        // This check runs only when the import returns; in the damage cases the exception leaves
        // before it.
        EXPECT_EQ(net.scale, 2);
        b.output(net.output);
        return b;
    }

    // Gives the message of a refused import, or a text that matches no expected reason when
    // nothing was thrown.
    std::string importError() {
        try {
            import();
        } catch (const modelc::ModelcError& e) {
            return e.what();
        }
        return "(no error)";
    }

    // Returns a reference into `doc`, so an edit through it ends up in the model.json written
    // later. An unknown name throws instead of returning, so a misspelt damage case cannot pass
    // unnoticed.
    json& layerNamed(const std::string& name) {
        for (auto& l : doc["modelTopology"]["model_config"]["config"]["layers"])
            if (l["name"] == name) return l;
        throw std::runtime_error("no layer " + name);
    }

    TempDir dir;
    json doc;
    std::vector<ConvShape> convs;
    // Reference values by layer name, kernels in Keras order (row, column, input, output), kept to
    // compare with what the builder holds after the import.
    std::map<std::string, std::vector<float>> kernels, biases;
    std::string shard1, shard2;
};

TEST_F(KerasImport, BuildsTheGraphFromInboundNodes) {
    auto b = import();
    // relu_a has no line of its own: it is merged into zz_conv, and the merged conv carries the
    // activation's name because later layers refer to that. aa_conv's "valid" padding also becomes
    // pad=zero, which is the same thing for a 1x1 kernel. Concat and add keep the order of their
    // inputs.
    EXPECT_EQ(b.paramText(),
              "qiro-param 1\n"
              "model scale=2 range=255\n"
              "input input channels=3\n"
              "conv n1_relu_a input k=3 cin=3 cout=4 pad=zero act=relu\n"
              "conv n1_aa_conv n1_relu_a k=1 cin=4 cout=4 pad=zero\n"
              "concat n1_b_cat n1_aa_conv,n1_relu_a\n"
              "mul n1_beta n1_b_cat value=0.2\n"
              "conv n1_mid_conv n1_beta k=3 cin=8 cout=12 pad=zero\n"
              "d2s n1_ps n1_mid_conv factor=2\n"
              "upsample n1_up input factor=2\n"
              "add n1_add n1_ps,n1_up\n"
              "conv n1_SR n1_add k=5 cin=3 cout=3 pad=zero\n"
              "output n1_SR\n");
}

// Evaluates one output value of a conv at (y, x) of a random input with zero padding, reading the
// kernel through `weightAt(ky, kx, ci, co)`.
double evalConv(const ConvShape& c, const std::vector<float>& input, int h, int w, int y, int x, int co,
                const std::function<float(int, int, int, int)>& weightAt) {
    double sum = 0;
    // Half the kernel on each side keeps the picture's size: 5 gives 2, 3 gives 1 and 1 gives 0.
    int p = (c.k - 1) / 2;
    for (int ky = 0; ky < c.k; ++ky)
        for (int kx = 0; kx < c.k; ++kx) {
            int sy = y + ky - p, sx = x + kx - p;
            // Skipping a tap outside the picture equals multiplying by zero. With k=3 and y=0, the
            // row ky=0 reads sy=-1 and adds nothing.
            if (sy < 0 || sy >= h || sx < 0 || sx >= w) continue;
            for (int ci = 0; ci < c.cin; ++ci)
                sum += static_cast<double>(weightAt(ky, kx, ci, co)) * input[(ci * h + sy) * w + sx];
        }
    return sum;
}

TEST_F(KerasImport, KernelsAgreeWithTheKerasLayoutOnADirectEvaluation) {
    auto b = import();
    const auto& w = b.weights();
    // The convs appear in the .param in graph order; their weights follow in that order.
    std::vector<std::string> order = {"zz_conv", "aa_conv", "mid_conv", "SR"};
    // Runs through the whole weight array, past each kernel and then its bias. The order of the
    // names above matters: one swapped pair would compare every later value at the wrong place.
    size_t offset = 0;
    for (const auto& name : order) {
        // The result is dereferenced without a check, so each name in `order` must exist in
        // `convs`.
        const ConvShape& c =
            *std::find_if(convs.begin(), convs.end(), [&](auto& s) { return s.name == name; });
        // Unequal sides make a swap of height and width in the indexing visible.
        const int h = 5, wd = 6;
        auto input = modeltest::randomFloats(static_cast<size_t>(c.cin) * h * wd, 99);
        const auto& hwio = kernels[name];
        for (int co = 0; co < c.cout; ++co)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < wd; ++x) {
                    // Keras order, output channel fastest. For zz_conv (k=3, cin=3, cout=4) with
                    // ky=1, kx=2, ci=1, o=3 the index is ((1*3+2)*3+1)*4+3 = 67.
                    double keras = evalConv(c, input, h, wd, y, x, co, [&](int ky, int kx, int ci, int o) {
                        return hwio[((ky * c.k + kx) * c.cin + ci) * c.cout + o];
                    });
                    // Engine order, column fastest. The same weight is found at offset +
                    // ((3*3+1)*3+1)*3+2 = offset + 95.
                    double ours = evalConv(c, input, h, wd, y, x, co, [&](int ky, int kx, int ci, int o) {
                        return w[offset + ((static_cast<size_t>(o) * c.cin + ci) * c.k + ky) * c.k + kx];
                    });
                    // Both sides add the same products in the same order, so the tolerance can be
                    // far tighter than for a reordered sum. ASSERT stops at the first mismatch
                    // instead of reporting every pixel.
                    ASSERT_NEAR(keras, ours, 1e-9) << name << " co=" << co << " y=" << y << " x=" << x;
                }
        offset += static_cast<size_t>(c.k) * c.k * c.cin * c.cout;
        // Biases are only copied, never computed, so they must match exactly.
        for (int co = 0; co < c.cout; ++co) EXPECT_EQ(w[offset + co], biases[name][co]) << name;
        offset += c.cout;
    }
    // Rules out leftover floats after the last bias: 112 + 20 + 876 + 228 = 1236 in all.
    EXPECT_EQ(offset, w.size());
}

TEST_F(KerasImport, WrittenFilesHoldTheHeaderAndEveryWeight) {
    auto b = import();
    b.write(dir.path(), "net");
    std::string bin = modeltest::readFile(dir.path("net.bin"));
    // The reads below take 24 header bytes: 8 of magic, 4 of version, 4 reserved and 8 of count. A
    // shorter file has to stop the test here, before memcpy runs past its end.
    ASSERT_GE(bin.size(), 24u);
    // The length is given because the magic ends in a zero byte, which a plain C string conversion
    // would drop.
    EXPECT_EQ(bin.substr(0, 8), std::string("QIROBIN\0", 8));
    uint32_t version, reserved;
    uint64_t count;
    std::memcpy(&version, bin.data() + 8, 4);
    std::memcpy(&reserved, bin.data() + 12, 4);
    std::memcpy(&count, bin.data() + 16, 8);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(count, b.weights().size());
    EXPECT_EQ(bin.size(), 24 + 4 * count);
    EXPECT_EQ(modeltest::binWeights(bin), b.weights());
    EXPECT_EQ(modeltest::readFile(dir.path("net.param")), b.paramText());
    // Nothing but the two files and the inputs is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // model.json, two shards, net.param and net.bin; a temporary file left by the write would make
    // it six.
    EXPECT_EQ(entries, 5);
}

// Model files follow the tree's one rule for written files: a new file gets 0666 less the umask
// (a private umask keeps them private), a replaced one keeps its permissions.
TEST_F(KerasImport, WrittenFilesRespectTheUmaskAndKeepReplacedPermissions) {
    auto b = import();
    // The umask belongs to the whole process, so it is put back straight after the first write.
    // The second write then runs under the normal one, which must not widen a file that already
    // exists.
    const mode_t saved = ::umask(077);
    b.write(dir.path(), "private");
    ::umask(saved);
    // Only the .param file is changed, to a mode that neither umask run would produce by itself:
    // 0666 less 077 is 0600. The .bin file shows that 0600 survives a rewrite too.
    ASSERT_EQ(::chmod(dir.path("private.param").c_str(), 0640), 0);
    b.write(dir.path(), "private");
    struct stat info {};
    ASSERT_EQ(::stat(dir.path("private.bin").c_str(), &info), 0);
    // The mask removes the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(dir.path("private.param").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(KerasImport, WriteIntoAMissingFolderFailsNamingTheFile) {
    auto b = import();
    try {
        b.write(dir.path("no/such/folder"), "net");
        FAIL();
    } catch (const modelc::ModelcError& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/folder/net.bin"), std::string::npos) << e.what();
    }
    // A failed write must not have created the folder on the way.
    EXPECT_FALSE(std::filesystem::exists(dir.path("no/such/folder")));
}

TEST(ModelBuilderWrite, AModelTheEngineWouldRefuseIsNotWritten) {
    // The builder checks names and channels, not ops or their keys: the engine's loader reads the
    // files back before they are put in place.
    modeltest::TempDir dir;
    modelc::ModelBuilder b(1, 255, 0);
    b.input("x");
    b.layer("blur", "y", {"x"}, "radius=2");
    b.output("y");
    try {
        b.write(dir.path(), "net");
        FAIL() << "written";
    } catch (const modelc::ModelcError& e) {
        // The message names the final path, although the folder check below shows that no file was
        // put there.
        EXPECT_NE(std::string(e.what()).find(dir.path("net.param") + ": line 4: unknown op blur"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

struct Damage {
    const char* label;
    // Runs on the fixture after SetUp, so each case starts from an intact network and changes one
    // thing.
    std::function<void(KerasImport&)> apply;
    const char* reason;
    // GoogleTest finds this by argument-dependent lookup and prints the label; otherwise it would
    // fall back to dumping the struct's bytes.
    friend void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }
};

class KerasImportDamaged : public KerasImport, public testing::WithParamInterface<Damage> {};

TEST_P(KerasImportDamaged, FailsWithTheFileAndTheReason) {
    GetParam().apply(*this);
    std::string msg = importError();
    // Every reason must come with the model file's name, even when the fault lies in a shard.
    EXPECT_NE(msg.find("model.json"), std::string::npos) << msg;
    EXPECT_NE(msg.find(GetParam().reason), std::string::npos) << msg;
}

// Some reasons depend on the layout from SetUp. zz_conv/bias is last in the stream, so losing 3
// bytes cuts into it. Feeding zz_conv from `add` closes a loop, as `add` depends on zz_conv
// through ps. Feeding `add` from LR puts a 1x input beside the 2x output of ps. The labels become
// test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, KerasImportDamaged,
    testing::Values(
        Damage{"TruncatedShard", [](KerasImport& t) { t.shard2.resize(t.shard2.size() - 3); },
               "the shards end inside weight 'zz_conv/bias'"},
        Damage{"ExtraBytes", [](KerasImport& t) { t.shard2 += "xxxx"; }, "but the manifest describes"},
        Damage{"UnknownLayer", [](KerasImport& t) { t.layerNamed("beta")["class_name"] = "Lambda"; },
               "layer class 'Lambda' is not supported"},
        Damage{"MissingKernel",
               [](KerasImport& t) {
                   // The reference in b_cat is renamed along with the layer; otherwise the graph
                   // would point to a layer that no longer exists, and the import could fail for
                   // that instead of the missing weight.
                   t.layerNamed("aa_conv")["name"] = "aa_conv2";
                   t.layerNamed("b_cat")["inbound_nodes"][0][0][0] = "aa_conv2";
               },
               "no weight 'aa_conv2/kernel'"},
        Damage{"ShardOutsideFolder",
               [](KerasImport& t) { t.doc["weightsManifest"][0]["paths"][1] = "../group1-shard2of2.bin"; },
               "is not a plain file name"},
        Damage{"Cycle", [](KerasImport& t) { t.layerNamed("zz_conv")["inbound_nodes"][0][0][0] = "add"; },
               "cycle"},
        Damage{"Stride2",
               [](KerasImport& t) {
                   t.layerNamed("mid_conv")["config"]["strides"] = {2, 2};
               },
               "only stride 1"},
        Damage{"KernelShapeMismatch",
               [](KerasImport& t) {
                   // Only the config changes, so it now says 3x3 while the manifest still
                   // describes a 5x5 kernel.
                   t.layerNamed("SR")["config"]["kernel_size"] = {3, 3};
               },
               "kernel shape does not match"},
        Damage{"QuantizedWeights",
               [](KerasImport& t) { t.doc["weightsManifest"][0]["weights"][0]["dtype"] = "uint8"; },
               "has dtype uint8"},
        Damage{"HugeShape",
               [](KerasImport& t) {
                   // The first entry is SR/kernel. Its new shape asks for 10^12 floats, which has
                   // to be refused from the shape alone.
                   t.doc["weightsManifest"][0]["weights"][0]["shape"] = {1000000, 1000000};
               },
               "implausibly large"},
        Damage{"UnusedWeight",
               [](KerasImport& t) {
                   t.doc["weightsManifest"][0]["weights"].push_back(
                       {{"name", "zzz/bias"}, {"shape", {1}}, {"dtype", "float32"}});
                   // One float of data for the extra entry keeps the shard size in step with the
                   // manifest, so the size checks pass and only the unused name is left to
                   // complain about.
                   t.shard2 += std::string(4, '\0');
               },
               "weight 'zzz/bias' belongs to no layer"},
        Damage{"MismatchedScales",
               [](KerasImport& t) { t.layerNamed("add")["inbound_nodes"][0][1][0] = "LR"; },
               "inputs of different resolutions"},
        Damage{"NotJson", [](KerasImport& t) { t.doc = "not a model"; }, "not a TensorFlow.js layers model"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(KerasImport, MissingShardFileIsNamed) {
    // The files are written by hand because import() would also create the second shard.
    modeltest::writeFile(dir.path("model.json"), doc.dump());
    modeltest::writeFile(dir.path("group1-shard1of2.bin"), shard1);
    modelc::ModelBuilder b(2, 255, 0);
    b.input("input");
    try {
        modelc::importKerasNetwork(dir.path("model.json"), b, "input", "n1_");
        FAIL();
    } catch (const modelc::ModelcError& e) {
        EXPECT_NE(std::string(e.what()).find("group1-shard2of2.bin: cannot open"), std::string::npos)
            << e.what();
    }
}

}  // namespace
