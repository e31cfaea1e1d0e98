// A temporary folder that is the process's TEMP while it lives (TMP and TMPDIR unset), so the
// application's work folder and its temporary pictures land inside it; the environment is restored
// afterwards. For the suites that run the engine side (QtCore).
#pragma once

#include <QFile>
#include <QString>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "test_support/temp_folder.h"

namespace test_support {

class ScopedTempFolder {
  public:
    ScopedTempFolder() {
        for (std::size_t i = 0; i < kVariables.size(); ++i) {
            if (const char* value = std::getenv(kVariables[i])) m_saved[i] = value;
            ::unsetenv(kVariables[i]);
        }
        ::setenv("TEMP", m_folder.path().c_str(), 1);
    }
    ~ScopedTempFolder() {
        for (std::size_t i = 0; i < kVariables.size(); ++i) {
            if (m_saved[i])
                ::setenv(kVariables[i], m_saved[i]->c_str(), 1);
            else
                ::unsetenv(kVariables[i]);
        }
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    QString path() const { return QFile::decodeName(m_folder.path().c_str()); }

  private:
    static constexpr std::array<const char*, 3> kVariables{"TEMP", "TMP", "TMPDIR"};
    TempFolder m_folder;
    std::array<std::optional<std::string>, 3> m_saved;
};

}  // namespace test_support
