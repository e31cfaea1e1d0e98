/*
 * Answers questions about the catalogue's fixed tables, turning entry texts and names into rows,
 * scales and factors. Lookups by entry compare only the first character, while those by name
 * compare whole texts. A failed lookup gives 0 or a null pointer, and upscaleShrinkFactor passes
 * an unknown model's 0 on as 0.
 */
#include "engine/method_catalogue.h"

namespace engine {

int outputScale(const QString& model) {
    for (const ModelInfo& info : kModels) {
        if (model == QLatin1String(info.name)) return info.outputScale;
    }
    return 0;
}

QStringList upscaleMethodEntries() {
    QStringList entries;
    for (const UpscaleMethod& method : kUpscaleMethods) entries.append(QLatin1String(method.entry));
    return entries;
}

QStringList noiseMethodEntries() {
    QStringList entries;
    for (const NoiseMethod& method : kNoiseMethods) entries.append(QLatin1String(method.entry));
    return entries;
}

QStringList zoomEntries() {
    QStringList entries;
    for (const char* entry : kZoomEntries) entries.append(QLatin1String(entry));
    return entries;
}

// Only the second character counts: "x4" gives 4, and "x16" would give 1.
int zoomFactorFromText(const QString& zoomEntry) {
    if (zoomEntry.size() < 2 || !zoomEntry[1].isDigit()) return 0;
    return zoomEntry[1].digitValue();
}

const UpscaleMethod* findUpscaleMethod(const QString& entry) {
    if (entry.isEmpty()) return nullptr;
    for (const UpscaleMethod& method : kUpscaleMethods) {
        if (entry[0] == QLatin1Char(method.entry[0])) return &method;
    }
    return nullptr;
}

const NoiseMethod* findNoiseMethod(const QString& entry) {
    if (entry.isEmpty()) return nullptr;
    for (const NoiseMethod& method : kNoiseMethods) {
        if (entry[0] == QLatin1Char(method.entry[0])) return &method;
    }
    return nullptr;
}

// Drops everything up to the first ") ", so "a) Foo" becomes "Foo"; text without it is returned
// whole.
QString methodNameOf(const char* entry) {
    const QString text = QLatin1String(entry);
    const qsizetype close = text.indexOf(QStringLiteral(") "));
    return close < 0 ? text : text.mid(close + 2);
}

namespace {

template <typename Method, std::size_t N>
const Method* findByName(const std::array<Method, N>& methods, const QString& name) {
    for (const Method& method : methods) {
        // The full entry, the entry without its prefix and the model name all match,
        // case-sensitively; the first matching row wins.
        if (name == QLatin1String(method.entry) || name == methodNameOf(method.entry) ||
            name == QLatin1String(method.model))
            return &method;
    }
    return nullptr;
}

}  // namespace

const UpscaleMethod* findUpscaleMethodByName(const QString& name) {
    return findByName(kUpscaleMethods, name);
}

const NoiseMethod* findNoiseMethodByName(const QString& name) { return findByName(kNoiseMethods, name); }

int upscaleShrinkFactor(int outputScale, int zoom) {
    // Rejecting zoom 0 first keeps the remainder from dividing by zero. Scale 8 at zoom 2 gives
    // factor 4, scale 4 at zoom 4 gives 1 (no shrinking), and scale 4 at zoom 8 leaves a
    // remainder, so 0.
    if (zoom <= 0 || outputScale <= 0 || outputScale % zoom != 0) return 0;
    const int factor = outputScale / zoom;
    // Only the zooms of the catalogue: 2 and 4 for every model, 8 for the scale-8 model.
    if (zoom != 2 && zoom != 4 && zoom != 8) return 0;
    return factor;
}

}  // namespace engine
