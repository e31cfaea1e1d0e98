// The shipped networks, as the manifest lists them: every model converted from a recipe (the repaint
// fill is not a network). For the tests that run each of them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qiro::testing {

inline std::vector<std::string> shippedNetworks() {
    const char* source = std::getenv("NORVALE_SOURCE_DIR");
    std::ifstream manifest(std::string(source ? source : "..") + "/models/manifest.txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string name, shown, list, place, kind;
        if (line.empty() || line[0] == '#' || !(fields >> name >> shown >> list >> place >> kind)) continue;
        if (kind == "recipe") names.push_back(name);
    }
    return names;
}

}  // namespace qiro::testing
