// Importers that append one published network to a model under construction.
#pragma once

#include <string>

#include "model_builder.h"

namespace modelc {

struct ImportedNet {
    std::string output;  // the tensor holding the network's result
    int scale = 1;       // output size / input size
};

// Reads an Anime4K CNN weight file (the 2x upscalers and the restore nets, sizes S, M and L) and
// appends its graph: convolutions at input resolution on CReLU'd 4-channel buffers, clamp-to-edge
// borders, then bilinear 2x of the input plus the depth-to-space residual (2x nets) or the input
// plus the residual (restore nets). Throws ModelcError naming the file and the reason.
ImportedNet importAnime4kNetwork(const std::string& jsonPath, ModelBuilder& builder, const std::string& input,
                                 const std::string& prefix);

// How a network in the text-param / binary-weights format is fed: the input is mirrored by `pad`
// samples on every side and up to a multiple of `align` on the right and bottom (networks of
// unpadded convs eat that margin); the output, whose top-left matches the picture's, is cropped to
// scale x the picture; with residualNearest the nearest-neighbour enlargement of the input is added.
struct PublishedFeed {
    int pad = 0;
    int align = 1;
    bool residualNearest = false;
};

// Reads <basePath>.param and <basePath>.bin and appends the network fed as `feed` says. Converts
// every supported layer (convolutions, transposed convolutions, fully connected, global average
// pooling, sums, per-channel products, crops, nearest resizing, pixel shuffle, PReLU, concat),
// keeping half-float weights as half floats. Throws ModelcError naming the file, line and reason
// on unknown layers or keys, counts that do not match, truncated or overlong weights.
ImportedNet importPublishedNetwork(const std::string& basePath, ModelBuilder& builder, const std::string& input,
                                   const std::string& prefix, const PublishedFeed& feed);

}  // namespace modelc
