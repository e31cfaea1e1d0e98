// captions [--missing LANGFILE]...
//
// Builds the main window off screen (no engine, no settings file) and prints one line per English
// caption or message: "KEY=text", with line breaks written as "|" as in a language file, followed
// by a tab and where the text was found. With --missing, prints only the texts each named language
// file lacks and exits with 1 when any file lacks one.
#include <QApplication>
#include <cstdio>

#include "ui/caption_catalogue.h"
#include "ui/form1.h"

namespace {

QString asLanguageLine(const ui::CaptionEntry& entry) {
    QString text = entry.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("|"));
    return entry.key + QLatin1Char('=') + text;
}

void print(const QString& line) { std::fputs(qPrintable(line + QLatin1Char('\n')), stdout); }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList arguments = application.arguments();
    arguments.removeFirst();

    QStringList languageFiles;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--missing") && i + 1 < arguments.size()) {
            languageFiles.append(arguments[++i]);
        } else {
            std::fprintf(stderr, "usage: captions [--missing LANGFILE]...\n");
            return 2;
        }
    }

    ui::TForm1 window({}, ui::StartupEnvironment{});
    const QList<ui::CaptionEntry> entries = ui::collectCaptions(&window);
    if (languageFiles.isEmpty()) {
        for (const ui::CaptionEntry& entry : entries)
            print(asLanguageLine(entry) + QLatin1Char('\t') + entry.where);
        return 0;
    }
    bool complete = true;
    for (const QString& file : languageFiles) {
        try {
            for (const ui::CaptionEntry& entry : ui::untranslatedCaptions(entries, file)) {
                print(file + QStringLiteral(": ") + asLanguageLine(entry) + QLatin1Char('\t') + entry.where);
                complete = false;
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    return complete ? 0 : 1;
}
