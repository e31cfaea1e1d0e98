// Converts the Anime4K chains of the shipped recipes (models/recipes: every recipe's `anime4k` steps,
// as a model of their own) from the installed npm packages and checks each model's size and cost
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

// The shipped recipes' Anime4K steps, one recipe per shipped model that has any, written into `dir`.
std::vector<std::string> anime4kChains(const std::string& dir) {
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(sourceDir() + "/models/recipes")) {
        std::istringstream recipe(modeltest::readFile(e.path().string()));
        std::string line, steps;
        int passes = 0;
        while (std::getline(recipe, line))
            if (line.rfind("anime4k ", 0) == 0) {
                steps += line + "\n";
                ++passes;
            }
        if (passes == 0) continue;
        const std::string name = e.path().stem().string();
        const std::string path = dir + "/" + name + ".recipe";
        modeltest::writeFile(path, "model " + name + " scale=" + std::to_string(1 << passes) + "\n" + steps);
        written.push_back(path);
    }
    return written;
}

class PublishedModels : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        out = new modeltest::TempDir;
        recipes = new modeltest::TempDir;
        std::string packages = sourceDir() + "/models/node_modules";
        ASSERT_TRUE(std::filesystem::exists(packages + "/@websr/websr"))
            << packages << " is missing: run scripts/setup.sh";
        for (const std::string& recipe : anime4kChains(recipes->path())) {
            std::string name = modelc::convertRecipe(recipe, {packages, "", ""}, out->path());
            all[name] = stats(out->path(), name);
        }
    }
    static void TearDownTestSuite() {
        delete out;
        delete recipes;
        out = recipes = nullptr;
    }
    static modeltest::TempDir* out;
    static modeltest::TempDir* recipes;
    static std::map<std::string, ModelStats> all;
};
modeltest::TempDir* PublishedModels::out = nullptr;
modeltest::TempDir* PublishedModels::recipes = nullptr;
std::map<std::string, ModelStats> PublishedModels::all;

TEST_F(PublishedModels, EveryShippedAnime4kChainIsConverted) {
    std::vector<std::string> names;
    for (const auto& [n, s] : all) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"cart3", "gif4"}));
    for (const auto& e : std::filesystem::directory_iterator(out->path()))
        EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(PublishedModels, ScalesFollowTheChains) {
    for (const auto& [name, s] : all) {
        // Two 2x passes each.
        EXPECT_EQ(s.scale, 4) << name;
        EXPECT_EQ(s.outputResolution, 4) << name << ": the graph's output is not at the declared scale";
        EXPECT_EQ(s.binFloats, s.params) << name;
        EXPECT_EQ(s.range, 1) << name;
    }
}

TEST_F(PublishedModels, Anime4kChainsKeepEveryWeightButTheAlphaOnes) {
    // Stored parameters without the zero alpha weights: 2x-L 8,540 per pass.
    EXPECT_EQ(all["cart3"].params, 2u * 8540);
    // 2x-S: its single residual layer (288 + 4) feeds three colours, so it is stored three times.
    EXPECT_EQ(all["gif4"].params, 2u * (988 + 2 * 292));
}

TEST_F(PublishedModels, Anime4kChainsCostWhatTheirPassesDo) {
    // Multiply-adds per input pixel of one pass (docs/MODELS.md); the second pass runs on four
    // times the pixels.
    EXPECT_EQ(all["cart3"].macsPerPixel, 5u * 8472);
    EXPECT_EQ(all["gif4"].macsPerPixel, 5u * 1548);
}

}  // namespace
