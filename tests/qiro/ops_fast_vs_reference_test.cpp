// The CPU executors that run the shipped networks (the graph executor, and the small-channel
// executor where it takes the graph) against the reference ops, on a table of small graphs with
// seeded random data; each case has its own tolerance and a failure names the case, the executor,
// the size and the worst sample.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "qiro/cpu/graph_executor.h"
#include "qiro/cpu/small_channel_executor.h"
#include "qiro/executor.h"
#include "qiro/model_loader.h"
#include "qiro/op_registry.h"
#include "test_models.h"

namespace qiro {
namespace {

using testing::TestModel;

struct OpCase {
    const char* name;
    std::function<TestModel()> build;
    float tolerance;  // on |fast - reference| / (1 + |reference|)
};

using testing::loadTestModel;
using testing::randomInput;

// Single op after a conv that lifts the picture to `channels` channels.
TestModel withLift(int channels, const std::function<std::string(TestModel&, const std::string&)>& body,
                   int scale = 1) {
    TestModel m(scale, 1);
    const std::string lifted = m.conv(m.input(), 1, 3, channels);
    m.setOutput(body(m, lifted));
    return m;
}

const std::vector<OpCase>& cases() {
    static const std::vector<OpCase> table = {
        {"conv1x1 3->3",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.input(), 1, 3, 3));
             return m;
         },
         1e-5f},
        {"conv3x3 zero 3->3 relu",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.input(), 3, 3, 3, "zero", true));
             return m;
         },
         1e-5f},
        {"conv5x5 edge 3->3",
         [] {
             TestModel m;
             m.setOutput(m.conv(m.input(), 5, 3, 3, "edge"));
             return m;
         },
         1e-5f},
        {"conv3x3 64->64->3",
         [] {
             return withLift(64, [](TestModel& m, const std::string& t) {
                 return m.conv(m.conv(t, 3, 64, 64), 3, 64, 3);
             });
         },
         1e-4f},
        {"conv3x3 edge 4->4 (unaligned)",
         [] {
             return withLift(4, [](TestModel& m, const std::string& t) {
                 return m.conv(m.conv(t, 3, 4, 4, "edge"), 3, 4, 3, "edge");
             });
         },
         1e-5f},
        {"conv5x5 24->40 relu",
         [] {
             return withLift(24, [](TestModel& m, const std::string& t) {
                 return m.conv(m.conv(t, 5, 24, 40, "zero", true), 1, 40, 3);
             });
         },
         1e-4f},
        {"relu",
         [] { return withLift(3, [](TestModel& m, const std::string& t) { return m.op("relu", {t}); }); },
         1e-6f},
        {"relu on the input",
         [] {
             TestModel m;
             m.setOutput(m.op("relu", {m.input()}));
             return m;
         },
         0.0f},
        {"crelu",
         [] {
             return withLift(
                 4, [](TestModel& m, const std::string& t) { return m.conv(m.op("crelu", {t}), 1, 8, 3); });
         },
         1e-5f},
        {"add of two convs",
         [] {
             TestModel m;
             auto a = m.conv(m.input(), 3, 3, 3);
             auto b = m.conv(m.input(), 1, 3, 3);
             m.setOutput(m.op("add", {a, b}));
             return m;
         },
         1e-5f},
        {"add, operand made after the conv",
         [] {
             TestModel m;
             auto a = m.conv(m.input(), 3, 3, 3);
             auto b = m.op("mul", {m.input()}, "value=2");
             m.setOutput(m.op("add", {a, b}));
             return m;
         },
         1e-5f},
        {"concat aligned 16+16",
         [] {
             return withLift(16, [](TestModel& m, const std::string& t) {
                 auto b = m.conv(t, 3, 16, 16);
                 return m.conv(m.op("concat", {t, b}), 1, 32, 3);
             });
         },
         1e-4f},
        {"concat unaligned 4+4+3",
         [] {
             return withLift(4, [](TestModel& m, const std::string& t) {
                 auto b = m.conv(t, 3, 4, 4);
                 return m.conv(m.op("concat", {t, b, m.input()}), 1, 11, 3);
             });
         },
         1e-5f},
        {"concat of the same tensor twice",
         [] {
             return withLift(16, [](TestModel& m, const std::string& t) {
                 return m.conv(m.op("concat", {t, t}), 1, 32, 3);
             });
         },
         1e-5f},
        {"dense block (concat chain) with residual",
         [] {
             return withLift(64, [](TestModel& m, const std::string& q) {
                 std::string a = q;
                 int c = 64;
                 for (int i = 0; i < 4; ++i) {
                     auto f = m.conv(a, 3, c, 32, "zero", true);
                     a = m.op("concat", {a, f});
                     c += 32;
                 }
                 auto lff = m.op("mul", {m.conv(a, 3, c, 64)}, "value=0.2");
                 auto q1 = m.op("add", {q, lff});
                 auto r = m.op("add", {q, m.op("mul", {q1}, "value=0.2")});
                 return m.conv(r, 3, 64, 3);
             });
         },
         2e-4f},
        {"rdn block: concat, 1x1, residual, global concat",
         [] {
             return withLift(32, [](TestModel& m, const std::string& h0) {
                 auto f1 = m.op("relu", {m.conv(h0, 3, 32, 16)});
                 auto h1 = m.op("add", {m.conv(m.op("concat", {h0, f1}), 1, 48, 32), h0});
                 auto f2 = m.op("relu", {m.conv(h1, 3, 32, 16)});
                 auto h2 = m.op("add", {m.conv(m.op("concat", {h1, f2}), 1, 48, 32), h1});
                 auto gff = m.conv(m.op("concat", {h1, h2}), 1, 64, 32);
                 return m.conv(gff, 3, 32, 3);
             });
         },
         1e-4f},
        {"mul",
         [] {
             return withLift(
                 3, [](TestModel& m, const std::string& t) { return m.op("mul", {t}, "value=-0.25"); });
         },
         1e-6f},
        {"clamp fused",
         [] {
             return withLift(
                 3, [](TestModel& m, const std::string& t) { return m.op("clamp", {t}, "min=0.1 max=0.6"); });
         },
         1e-6f},
        {"clamp alone",
         [] {
             TestModel m;
             m.setOutput(m.op("clamp", {m.input()}, "min=0.2 max=0.3"));
             return m;
         },
         0.0f},
        {"upsample x2 then conv",
         [] {
             return withLift(
                 8,
                 [](TestModel& m, const std::string& t) {
                     return m.conv(m.op("upsample", {t}, "factor=2"), 3, 8, 3);
                 },
                 2);
         },
         1e-5f},
        {"upsample x4 (48 ch) then conv",
         [] {
             return withLift(
                 48,
                 [](TestModel& m, const std::string& t) {
                     return m.conv(m.op("upsample", {t}, "factor=4"), 3, 48, 3);
                 },
                 4);
         },
         1e-4f},
        {"upsample x2 then conv5x5 edge, relu",
         [] {
             return withLift(
                 8,
                 [](TestModel& m, const std::string& t) {
                     return m.conv(m.op("upsample", {t}, "factor=2"), 5, 8, 3, "edge", true);
                 },
                 2);
         },
         1e-5f},
        {"upsample x4 then conv1x1, upsample also read elsewhere",
         [] {
             return withLift(
                 4,
                 [](TestModel& m, const std::string& t) {
                     // `up` has two readers and stays; the second upsample is folded into its 1x1.
                     const std::string up = m.op("upsample", {t}, "factor=4");
                     const std::string both = m.op("add", {m.conv(up, 1, 4, 3), m.conv(up, 3, 4, 3)});
                     const std::string once = m.conv(m.op("upsample", {t}, "factor=4"), 1, 4, 3);
                     return m.op("add", {both, once});
                 },
                 4);
         },
         1e-5f},
        {"d2s x2",
         [] {
             return withLift(
                 12, [](TestModel& m, const std::string& t) { return m.op("d2s", {t}, "factor=2"); }, 2);
         },
         1e-5f},
        {"d2s x4",
         [] {
             return withLift(
                 48, [](TestModel& m, const std::string& t) { return m.op("d2s", {t}, "factor=4"); }, 4);
         },
         1e-5f},
        {"bilinear2x",
         [] {
             TestModel m(2);
             m.setOutput(m.op("bilinear2x", {m.input()}));
             return m;
         },
         1e-6f},
        {"bilinear2x twice + d2s residual",
         [] {
             TestModel m(4);
             auto b = m.op("bilinear2x", {m.op("bilinear2x", {m.input()})});
             auto r = m.op("d2s", {m.conv(m.op("bilinear2x", {m.input()}), 3, 3, 12, "edge")}, "factor=2");
             m.setOutput(m.op("add", {b, r}));
             return m;
         },
         1e-5f},
        {"deep test model", [] { return testing::deepTestModel(); }, 1e-4f},
    };
    return table;
}

struct Size {
    int height;
    int width;
};

class FastVsReference : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FastVsReference, AgreesWithinTolerance) {
    const OpCase& c = cases()[GetParam()];
    const Model model = loadTestModel(c.build());
    auto reference = makeReferenceExecutor(model);
    std::vector<std::pair<const char*, std::unique_ptr<Executor>>> executors;
    executors.emplace_back("graph executor", std::make_unique<cpu::GraphExecutor>(model));
    if (cpu::smallChannelExecutorSupports(model))
        executors.emplace_back("small-channel executor", std::make_unique<cpu::SmallChannelExecutor>(model));
    for (const Size size : {Size{13, 11}, Size{1, 1}, Size{2, 7}, Size{24, 40}}) {
        const Tensor input = randomInput(size.height, size.width, 99);
        const Tensor want = reference->run(input);
        for (auto& [executorName, fast] : executors) {
            const Tensor got = fast->run(input);
            ASSERT_EQ(got.channels, want.channels) << c.name << " on the " << executorName;
            ASSERT_EQ(got.height, want.height) << c.name << " on the " << executorName;
            ASSERT_EQ(got.width, want.width) << c.name << " on the " << executorName;
            const auto [worst, worstAt] = testing::worstSample(got, want);
            EXPECT_LE(worst, c.tolerance)
                << "case \"" << c.name << "\" on the " << executorName << " at " << size.height << "x"
                << size.width << ": sample " << worstAt << " is " << got.data[worstAt] << ", reference "
                << want.data[worstAt];
            // A second run reuses the cached primitives and buffers and must give the same numbers.
            const Tensor again = fast->run(input);
            EXPECT_EQ(again.data, got.data) << c.name << " on the " << executorName;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OpTable, FastVsReference, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = cases()[info.param].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(FastVsReference, NoConvOfTheGraphExecutorFallsBackToAReferenceKernel) {
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const Model model = loadTestModel(cases()[i].build());
        cpu::GraphExecutor fast(model);
        for (const std::string& impl : fast.convImplementations(64, 48))
            EXPECT_EQ(impl.find("ref"), std::string::npos)
                << cases()[i].name << ": slow oneDNN kernel " << impl;
    }
}

}  // namespace
}  // namespace qiro
