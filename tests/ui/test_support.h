// Helpers shared by the window tests: a start-up environment with no engine, real picture files
// written by the imaging library, and a working folder holding the language files.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

#include "imaging/image.h"
#include "ui/error_report.h"
#include "ui/startup_environment.h"

namespace test {

// A picture of one colour.
inline imaging::Image solidPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    imaging::Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    return picture;
}

// Writes a real PNG file of one colour and returns its path.
inline QString writePicture(const QTemporaryDir& dir, const QString& name, int width, int height,
                            std::uint8_t r = 200, std::uint8_t g = 40, std::uint8_t b = 40) {
    const QString path = dir.filePath(name);
    imaging::PngOptions fast;
    fast.zlibLevel = 1;
    imaging::writePng(solidPicture(width, height, r, g, b), QFile::encodeName(path).toStdString(), fast);
    return path;
}

// A clock the test sets by hand (the divider's throttle reads it).
struct FakeClock {
    std::uint32_t now = 0;
};

// Start-up with no engine: no provisioning, one stand-in device, no settings file unless given.
inline ui::StartupEnvironment quietEnvironment(std::shared_ptr<FakeClock> clock = nullptr,
                                               QStringList devices = {QStringLiteral("Test Device")}) {
    ui::StartupEnvironment environment;
    environment.provisionWorkFolder = [] {};
    environment.detectGpus = [devices](engine::EngineHost& host) {
        host.setDevices(devices);
        if (devices.isEmpty()) host.showNoDevicePanel();
    };
    if (clock) environment.tickCounter = [clock] { return clock->now; };
    return environment;
}

// Collects what reaches the general error report while it lives.
struct ErrorRecorder {
    QStringList messages;
    ErrorRecorder() {
        ui::setErrorReportHandler([this](const QString& message) { messages.append(message); });
    }
    ~ErrorRecorder() { ui::setErrorReportHandler({}); }
};

// A working folder with "lang/" holding the project's language files (and EN.txt, empty), made
// the current directory while it lives; the translator finds its files there.
class LanguageFolder {
  public:
    explicit LanguageFolder(bool withEnglishFile = true) {
        m_previous = QDir::currentPath();
        QDir(m_dir.path()).mkpath(QStringLiteral("lang"));
        const QDir source(QStringLiteral(NORVALE_SOURCE_DIR "/lang"));
        for (const QString& name : source.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
            if (name == QStringLiteral("EN.txt") && !withEnglishFile) continue;
            QFile::copy(source.filePath(name), m_dir.filePath(QStringLiteral("lang/") + name));
        }
        QDir::setCurrent(m_dir.path());
    }
    ~LanguageFolder() { QDir::setCurrent(m_previous); }
    QString path() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
    QString m_previous;
};

}  // namespace test
