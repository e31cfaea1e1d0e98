// The settings file and the provisioning record, the two texts the application keeps in the
// user's folders, parsed from any bytes. Values written back out must read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/provision_manifest.h"
#include "runtime/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const runtime::Settings settings = runtime::parseSettings(text);
    const runtime::Settings again = runtime::parseSettings(runtime::formatSettings(settings));
    // A language line holding a line break cannot survive the trip; anything else must.
    if (settings.languageCode.find_first_of("\r\n") == std::string::npos &&
        (again.tileSize != settings.tileSize || again.deviceIndex != settings.deviceIndex ||
         again.languageCode != settings.languageCode || again.keepMetadata != settings.keepMetadata ||
         again.bestQuality != settings.bestQuality || again.jpegQuality != settings.jpegQuality ||
         again.webpLossless != settings.webpLossless))
        __builtin_trap();

    const runtime::ProvisionManifest manifest = runtime::parseManifest(text);
    const std::string written = runtime::formatManifest(manifest);
    if (runtime::formatManifest(runtime::parseManifest(written)) != written) __builtin_trap();
    return 0;
}
