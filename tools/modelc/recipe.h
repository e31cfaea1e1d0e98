// A recipe says which published networks make one engine model. Text, one statement a line;
// blank lines and lines starting with '#' are ignored:
//
//   model <name> scale=<S> [halo=<H>]     first statement: the model's name, its scale (output size
//                                         / input size) and optionally the tile halo in input pixels
//   anime4k <path>                        an Anime4K CNN weight file (range 1)
//   net <path> [pad=P] [align=A] [residual=nearest]
//                                         a network in the text-param / binary-weights format,
//                                         <path>.param and <path>.bin (range 1), relative to the
//                                         published weights folder (models/published); keys as in
//                                         PublishedFeed (network_import.h)
//   trained <path> [pad=P] [align=A]      a network we trained ourselves (tools/train), in the same
//                                         format, relative to our trained weights folder
//                                         (models/trained)
//
// The networks run one after the other in the order given, floats passing unclamped between them;
// every one takes values of range 1 (full white is 1).
// Every <path> is relative to its statement's folder and may not leave it.
#pragma once

#include <string>
#include <vector>

namespace modelc {

enum class NetKind { Anime4k, Published, Trained };

struct NetStep {
    NetKind kind;
    std::string path;  // relative to the folder of its kind
    int pad = 0;  // Published: the feeding keys
    int align = 1;
    bool residualNearest = false;
};

struct Recipe {
    std::string name;
    int scale = 0;
    int halo = 0;  // 0: the engine derives it from the graph
    std::vector<NetStep> steps;
};

// Parses recipe text; `origin` names the file in error messages. Throws ModelcError.
Recipe parseRecipe(const std::string& text, const std::string& origin);
// Reads and parses a recipe file. Throws ModelcError naming the file.
Recipe readRecipe(const std::string& path);

}  // namespace modelc
