// Converts every first-generation recipe (models/first-generation: the ESRGAN and Anime4K networks,
// no longer shipped) from the installed npm packages and checks each model's size and cost
// against the figures established for the published networks (parameter counts and multiply-adds
// per input pixel), computed here from the written .param and .bin files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "convert.h"
#include "modelc_error.h"
#include "test_files.h"

namespace {

std::string sourceDir() {
    const char* s = std::getenv("NORVALE_SOURCE_DIR");
    return s ? s : "..";
}

struct ModelStats {
    int scale = 0;
    int range = 0;
    int halo = 0;
    uint64_t params = 0;        // floats the .param asks for
    uint64_t macsPerPixel = 0;  // per input pixel, convs at higher resolution counted s^2 times
    int outputResolution = 0;   // output size / input size, followed through the graph
    uint64_t binFloats = 0;
};

// Reads a written model back and follows each tensor's resolution through the graph.
ModelStats stats(const std::string& dir, const std::string& name) {
    ModelStats s;
    std::istringstream param(modeltest::readFile(dir + "/" + name + ".param"));
    std::map<std::string, int> res;
    std::string line;
    while (std::getline(param, line)) {
        std::istringstream in(line);
        std::string op, out, ins;
        in >> op;
        std::map<std::string, int> keys;
        if (op == "model") {
            std::string kv;
            while (in >> kv) keys[kv.substr(0, kv.find('='))] = std::stoi(kv.substr(kv.find('=') + 1));
            s.scale = keys["scale"], s.range = keys["range"], s.halo = keys["halo"];
            continue;
        }
        if (op == "input") {
            in >> out;
            res[out] = 1;
            continue;
        }
        if (op == "output") {
            in >> out;
            s.outputResolution = res.at(out);
            continue;
        }
        if (op.empty() || op == "qiro-param") continue;
        in >> out >> ins;
        std::string kv;
        while (in >> kv)
            if (kv.find('=') != std::string::npos &&
                std::isdigit(static_cast<unsigned char>(kv[kv.find('=') + 1])))
                keys[kv.substr(0, kv.find('='))] = std::stoi(kv.substr(kv.find('=') + 1));
        int r = res.at(ins.substr(0, ins.find(',')));
        if (op == "conv") {
            uint64_t k = keys["k"], cin = keys["cin"], cout = keys["cout"];
            s.params += k * k * cin * cout + cout;
            s.macsPerPixel += k * k * cin * cout * r * r;
        } else if (op == "upsample" || op == "d2s") {
            r *= keys["factor"];
        } else if (op == "bilinear2x") {
            r *= 2;
        }
        res[out] = r;
    }
    std::string bin = modeltest::readFile(dir + "/" + name + ".bin");
    s.binFloats = (bin.size() - 24) / 4;
    return s;
}

class PublishedModels : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        out = new modeltest::TempDir;
        std::string packages = sourceDir() + "/models/node_modules";
        ASSERT_TRUE(std::filesystem::exists(packages + "/@upscalerjs/esrgan-thick"))
            << packages << " is missing: run scripts/setup.sh";
        for (const auto& e : std::filesystem::directory_iterator(sourceDir() + "/models/first-generation")) {
            std::string name = modelc::convertRecipe(e.path().string(), packages, out->path());
            all[name] = stats(out->path(), name);
        }
    }
    static void TearDownTestSuite() {
        delete out;
        out = nullptr;
    }
    static modeltest::TempDir* out;
    static std::map<std::string, ModelStats> all;
};
modeltest::TempDir* PublishedModels::out = nullptr;
std::map<std::string, ModelStats> PublishedModels::all;

TEST_F(PublishedModels, EveryFirstGenerationModelIsConverted) {
    std::vector<std::string> names;
    for (const auto& [n, s] : all) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"cart2", "cart3", "cart4", "cartoon", "gen", "gif4", "jpg1",
                                               "pho2", "pho3", "pho4", "type"}));
    for (const auto& e : std::filesystem::directory_iterator(out->path()))
        EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(PublishedModels, ScalesFollowTheModelTable) {
    std::map<std::string, int> expected = {{"gen", 4},   {"pho2", 4},    {"pho3", 4},  {"pho4", 4},
                                           {"type", 8},  {"cartoon", 4}, {"cart2", 4}, {"cart3", 4},
                                           {"cart4", 4}, {"jpg1", 1},    {"gif4", 4}};
    for (const auto& [name, scale] : expected) {
        ASSERT_TRUE(all.count(name)) << name;
        EXPECT_EQ(all[name].scale, scale) << name;
        EXPECT_EQ(all[name].outputResolution, scale)
            << name << ": the graph's output is not at the declared scale";
        EXPECT_EQ(all[name].binFloats, all[name].params) << name;
    }
}

TEST_F(PublishedModels, EsrganModelsKeepEveryWeightAndTheirCost) {
    struct Figures {
        const char* name;
        int range;
        uint64_t params, macs;
    };
    // Parameter counts and multiply-adds per input pixel of the published networks.
    for (const auto& f : {Figures{"gen", 1, 7260740, 7256016}, Figures{"type", 1, 7343828, 7342848},
                          Figures{"pho2", 255, 704611, 722368}, Figures{"pho3", 255, 233451, 252352}}) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(all[f.name].range, f.range);
        EXPECT_EQ(all[f.name].params, f.params);
        EXPECT_EQ(all[f.name].macsPerPixel, f.macs);
    }
}

TEST_F(PublishedModels, Anime4kChainsKeepEveryWeightButTheAlphaOnes) {
    // Stored parameters without the zero alpha weights: 2x-L 8,540, 2x-M 2,548 per pass.
    EXPECT_EQ(all["cartoon"].params, 2u * 8540);
    EXPECT_EQ(all["cart4"].params, 2u * 8540);
    EXPECT_EQ(all["pho4"].params, 2u * 8540);
    EXPECT_EQ(all["cart2"].params, 2u * 2548);
    // 2x-S: its single residual layer (288 + 4) feeds three colours, so it is stored three times.
    EXPECT_EQ(all["cart3"].params, 2u * (988 + 2 * 292));
    // Restore-L: 4,284 without alpha inputs, less the alpha residual row (144 weights + 1 bias).
    EXPECT_EQ(all["jpg1"].params, 4284u - 145);
    EXPECT_EQ(all["gif4"].params, all["jpg1"].params + all["pho4"].params);
    for (const char* n : {"cartoon", "cart2", "cart3", "cart4", "pho4", "jpg1", "gif4"})
        EXPECT_EQ(all[n].range, 1) << n;
}

}  // namespace
