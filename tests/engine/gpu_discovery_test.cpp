// Device discovery: parsing the probe's output, running the probe, the one-checked-entry rule.
#include "engine/gpu_discovery.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>

#include "engine/engine_host.h"
#include "engine/engine_run.h"
#include "engine/folders.h"
#include "engine_test_support.h"

namespace engine {
namespace {

// Covers the way from the probe's raw output to the device list the user picks from. DetectGpus
// runs the engine in the work folder, has its output parsed into names and puts them in the host,
// or shows the no-device panel when there are none; GpuCheckItemClick then keeps the choice to one
// entry. Shell scripts play the engine, so the work folder and the script must exist before
// DetectGpus is called, and each test has its own temporary folder and host.
struct DeviceCase {
    const char* name;
    const char* output;
    QStringList expected;
};

TEST(parseDeviceNames, Table) {
    // The cases fit one rule: a name runs from after the line's first blank, or from the line
    // start if there is none, to the first "]". In "a] b c" the bracket comes before the blank, so
    // nothing is found. Names are trimmed, empty ones dropped, and repeats compared without letter
    // case, keeping the first spelling.
    const DeviceCase cases[] = {
        {"two devices",
         "[0 Radeon RX 580]  queue 1\n[1 GeForce GTX 1060]  queue 2\n",
         {"Radeon RX 580", "GeForce GTX 1060"}},
        {"same name twice, other text after", "[0 Intel UHD]  a b ] c\n[1 Intel UHD]  x\n", {"Intel UHD"}},
        {"letter case only differs", "[0 Intel UHD]\n[1 INTEL uhd]\n", {"Intel UHD"}},
        {"no blank: text before the bracket", "Adapter]x\n", {"Adapter"}},
        {"bracket before the name starts", "a] b c\n", {}},
        {"no bracket: percentage line", "[0 CPU]\n12.5%\nfailed\n", {"CPU"}},
        {"CR, LF and CR LF all end lines", "[0 One]\r[1 Two]\r\n[2 Three]\n", {"One", "Two", "Three"}},
        {"blanks and controls trimmed", "[0   Spaced \t]\n", {"Spaced"}},
        {"empty name adds nothing", "[0 ]\n[1 \t]\n", {}},
        {"empty output", "", {}},
        {"blank at the line start", " name]\n", {"name"}},
    };
    for (const DeviceCase& c : cases) EXPECT_EQ(parseDeviceNames(QByteArray(c.output)), c.expected) << c.name;
}

TEST(probeCommandLine, ExactlyAsShownInMessages) {
    engine_test::ScopedTempFolder temp;
    const QString work = temp.path() + QStringLiteral("/QIRO");
    // The text for messages quotes the input and the models folder but not the output name; the
    // argument list below has no quotes at all.
    EXPECT_EQ(probeCommandLine(), work + QStringLiteral("/qiro -i \"logo.png\" -o test.png -g 999 -m \"") +
                                      work + QStringLiteral("/models\" -n gen"));
    EXPECT_EQ(probeArguments(), (QStringList{"-i", "logo.png", "-o", "test.png", "-g", "999", "-m",
                                             work + QStringLiteral("/models"), "-n", "gen"}));
}

TEST(DetectGpus, ListsTheProbedDevicesInOrderNoneChecked) {
    engine_test::ScopedTempFolder temp;
    const QString work = temp.makeWorkFolder();
    // The script exits with 3 and prints nothing unless it gets the expected model and input, so a
    // filled list also proves the arguments. After printing it exits with 1, which shows that
    // device lines count despite a failing exit code. Its third line repeats the first device in
    // other letter case and must add no entry.
    engine_test::installStandInEngine(
        work,
        QStringLiteral("[ \"$model\" = gen ] && [ \"$1 $2\" = \"-i logo.png\" ] || exit 3\n"
                       "printf '[0 Mesa Device]  type cpu\\n[1 Other Card]  type discrete\\n'\n"
                       "printf '[0 mesa DEVICE]  queue 2\\ninvalid device number 999: failed\\n'\nexit 1"));
    BasicEngineHost host;
    // A checked entry from before must vanish with its check mark, which must not pass to the new
    // entry at position 0.
    host.setDevices({"stale"});
    host.setDeviceChecked(0, true);
    DetectGpus(host);
    EXPECT_EQ(host.devices, (QStringList{"Mesa Device", "Other Card"}));
    EXPECT_FALSE(host.isDeviceChecked(0));
    EXPECT_FALSE(host.isDeviceChecked(1));
    EXPECT_FALSE(host.noDevicePanelShown);
}

TEST(DetectGpus, NoDeviceLineShowsTheNoDevicePanel) {
    engine_test::ScopedTempFolder temp;
    engine_test::installStandInEngine(temp.makeWorkFolder(), QStringLiteral("printf 'no usable device\\n'"));
    BasicEngineHost host;
    DetectGpus(host);
    EXPECT_TRUE(host.devices.isEmpty());
    EXPECT_TRUE(host.noDevicePanelShown);
}

TEST(DetectGpus, AnEngineThatCannotStartChangesNothingAndShowsNothing) {
    engine_test::ScopedTempFolder temp;
    // The work folder is made but no engine is put in it, so the start itself fails. Unlike a
    // probe that runs and names no device, this keeps the old list and shows no panel.
    temp.makeWorkFolder();
    BasicEngineHost host;
    host.setDevices({"kept"});
    EXPECT_NO_THROW(DetectGpus(host));
    EXPECT_EQ(host.devices, QStringList{"kept"});
    EXPECT_FALSE(host.noDevicePanelShown);
}

TEST(DetectGpus, AProbeThatHangsIsEndedAndCountsAsNoDevice) {
    engine_test::ScopedTempFolder temp;
    // A hung driver: one device line, then nothing for 20 s; left alone the probe would mark
    // that it ran to its end.
    engine_test::installStandInEngine(temp.makeWorkFolder(),
                                      QStringLiteral("echo $$ > \"$TEMP/pid\"\nprintf '[0 Stuck Card]\\n'\n"
                                                     "sleep 20\ntouch \"$TEMP/ran-to-end\""));
    BasicEngineHost host;
    host.setDevices({"stale"});
    // The limit is far shorter than the script's sleep. The device line printed before the hang is
    // discarded too, so the list ends up empty, and the limit that was passed is reported in
    // probeTimeouts.
    DetectGpus(host, 300);
    EXPECT_TRUE(host.devices.isEmpty());
    EXPECT_TRUE(host.noDevicePanelShown);
    EXPECT_EQ(host.probeTimeouts, std::vector<int>{300});
    const QByteArray pid = engine_test::readAll(temp.path() + "/pid").trimmed();
    // An empty text would convert to 0, and kill with process 0 addresses the test's own process
    // group, so the check below would say nothing about the probe.
    ASSERT_FALSE(pid.isEmpty());
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that hasn't
    // been waited for still exists, so the probe must be reaped as well as killed.
    EXPECT_NE(::kill(pid.toInt(), 0), 0) << "the probe still runs";
    EXPECT_FALSE(QFile::exists(temp.path() + "/ran-to-end"));
}

TEST(DetectGpus, AProbeWithinItsTimeLimitReportsNoTimeout) {
    engine_test::ScopedTempFolder temp;
    engine_test::installStandInEngine(temp.makeWorkFolder(), QStringLiteral("printf '[0 Quick Card]\\n'"));
    BasicEngineHost host;
    DetectGpus(host);
    EXPECT_EQ(host.devices, QStringList{"Quick Card"});
    EXPECT_TRUE(host.probeTimeouts.empty());
    EXPECT_FALSE(host.noDevicePanelShown);
}

TEST(GpuCheckItemClick, AtMostOneEntryStaysChecked) {
    BasicEngineHost host;
    host.setDevices({"A", "B", "C"});
    // The check mark is set before the handler is called, as the handler expects the clicked entry
    // to have its new state already.
    host.setDeviceChecked(0, true);
    GpuCheckItemClick(host, 0);
    EXPECT_EQ(GpuArgument(host), QStringLiteral("0"));

    // The click on the second entry has checked it; the first is then unchecked.
    host.setDeviceChecked(1, true);
    GpuCheckItemClick(host, 1);
    EXPECT_FALSE(host.isDeviceChecked(0));
    EXPECT_TRUE(host.isDeviceChecked(1));
    EXPECT_FALSE(host.isDeviceChecked(2));
    EXPECT_EQ(GpuArgument(host), QStringLiteral("1"));

    // Unchecking the only checked entry leaves none checked.
    host.setDeviceChecked(1, false);
    GpuCheckItemClick(host, 1);
    EXPECT_FALSE(host.isDeviceChecked(0) || host.isDeviceChecked(1) || host.isDeviceChecked(2));
    // With nothing checked the engine is given device 0, the same as when the first entry is
    // checked.
    EXPECT_EQ(GpuArgument(host), QStringLiteral("0"));
}

}  // namespace
}  // namespace engine
