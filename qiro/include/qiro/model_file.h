// Model files of the engine: <name>.param (the graph, text) and <name>.bin (the weights).
//
// <name>.param: UTF-8 text, one statement per line; blank lines and lines starting with '#' are
// ignored; tokens are separated by blanks; keys may come in any order and unknown keys are an
// error naming the line (so a typo never silently changes a model).
//
//   qiro-param 1                          magic and format version, always the first line
//   model scale=4 range=1 halo=24         scale: output size / input size (1, 2, 4 or 8)
//                                         range: the value of full white at the graph input and
//                                           output (1 or 255); the engine feeds v * (1/255) for
//                                           range 1 and v for range 255, and turns the output back
//                                           by clamp(0, range), * 255/range, round half to even
//                                         halo: optional; input pixels of context each tile gets
//                                           (default: the receptive radius computed from the graph)
//                                         kind: optional, "network" (default) or "inpaint"
//   input <tensor> channels=3             the picture, RGB, channels-first float
//   <op> <out> <in>[,<in>...] key=value   one layer; <out> names the new tensor, inputs name
//                                         tensors defined above it
//   output <tensor>                       the result, 3 channels, `scale` times the input size
//
// Ops and their keys:
//   conv       k=1..7 cin=C cout=D pad=zero|edge|none [stride=S]   cross-correlation; zero and edge
//              pad k/2 samples per side (odd k: "same" size at stride 1), none pads nothing
//              ("valid"); out = (in + 2p - k) / S + 1. Weights from the .bin: D*C*k*k floats in
//              OIHW order (o, i, ky, kx), then D biases. Optional act=relu|leaky|sigmoid|none
//              fuses an activation (leaky takes slope=V).
//   deconv     k=1..8 cin=C cout=D stride=S [trim=T] [act=...]   transposed conv: each input sample
//              (y, x) adds its unflipped kernel at (y*S, x*S) of the ((in-1)*S + k) full output,
//              T samples are cut from every side. Weights as conv: D*C*k*k OIHW, then D biases.
//   prelu      channels=C: x < 0 ? x * slope[c] : x; C slopes from the .bin
//   gap        C x 1 x 1: each channel's mean
//   dense      cin=C cout=D [act=...]: fully connected on a C x 1 x 1 tensor; D*C weights, D biases
//   chmul      <x>,<factors>: x[c] * factors[c], factors C x 1 x 1 (squeeze-and-excitation)
//   crop       <x>,<ref> [x=X] [y=Y] [factor=F]: the ref's size times F at (X, Y) of x; or
//              <x> left=L top=T right=R bottom=B: x with those samples cut away
//   reflect    pad=P [align=A]: mirror padding without repeating the edge sample, P on every side,
//              then up to a multiple of A on the right and bottom
//   relu       max(x, 0)
//   crelu      [max(x, 0), max(-x, 0)]: 2C channels, the positive halves first
//   add        element-wise sum of tensors of the same shape; coeffs=a,b,... weights each input
//   concat     channel concatenation, inputs in the order given
//   mul        value=V: x * V (V parsed as float)
//   clamp      min=A max=B
//   upsample   factor=S: nearest neighbour, out[y][x] = in[y/S][x/S]
//   d2s        factor=S [order=dcr|crd]: depth to space, DCR: out[c][y*S+i][x*S+j] =
//              in[(i*S+j)*C+c][y][x]; CRD (pixel shuffle): in[c*S*S+i*S+j][y][x]
//   bilinear2x 2x, source coordinate (X + 0.5)/2 - 0.5, clamp to edge
//   inpaint    (kind=inpaint only) key-colour fill; keys are the method's parameters, all optional:
//              patch=7 iterations=5 fine_iterations=2 passes=2 levels=0 margin=0 seed=1
//              (ranges and meaning: qiro/inpaint/include/qiro/inpaint/inpaint.h, docs/INPAINT.md)
//
// <name>.bin: little-endian.
//   offset 0   8 bytes  magic "QIROBIN\0"
//   offset 8   uint32   format version, 1
//   offset 12  uint32   reserved, 0
//   offset 16  uint64   n, the number of float32 values that follow
//   offset 24  version 1: n * 4 bytes, the float32 weights of every weighted layer, in the order
//              the layers appear in .param
//              version 2: blocks until n weights are read, each: uint32 type (0 float32, 1 half
//              float), uint32 count, then count values (half floats padded to 4 bytes); the
//              weights stay in .param order across blocks. Half floats are widened at load.
// The loader checks that n equals what the .param needs and that the file holds exactly that.
//
// Tensors whose size only a run decides (after valid or strided convs, crops, mirror padding or
// global pooling) need halo= on the model line: no receptive radius follows from such a graph.
//
// The constants below are the only copy of these facts: the loader (model_loader.h) reads by them
// and the writer (model_writer.h) writes by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qiro::model_file {

// .param: the first line is "<kParamMagic> <kParamVersion>".
inline constexpr std::string_view kParamMagic = "qiro-param";
inline constexpr int kParamVersion = 1;

// .bin header: magic, version, reserved word, weight count.
inline constexpr std::string_view kBinMagic{"QIROBIN\0", 8};
inline constexpr std::size_t kBinVersionOffset = 8;
inline constexpr std::size_t kBinReservedOffset = 12;
inline constexpr std::size_t kBinCountOffset = 16;
inline constexpr std::size_t kBinHeaderBytes = 24;
// Version 1: the weights follow as float32. Version 2: blocks of BlockType.
inline constexpr std::uint32_t kBinVersionFloat = 1;
inline constexpr std::uint32_t kBinVersionBlocks = 2;
// A version-2 block: uint32 type, uint32 count, then the values; half floats are padded to 4 bytes.
inline constexpr std::size_t kBlockHeaderBytes = 8;
enum class BlockType : std::uint32_t { Float32 = 0, Half = 1 };

}  // namespace qiro::model_file

namespace qiro {

// IEEE half float conversions. floatToHalf rounds to nearest even (values too large become
// infinity); halfToFloat is exact for every value, subnormals included.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t half);

}  // namespace qiro
