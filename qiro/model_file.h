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
//   conv       k=1|3|5 cin=C cout=D pad=zero|edge   cross-correlation, stride 1, "same" size;
//              weights from the .bin: D*C*k*k floats in OIHW order (o, i, ky, kx), then D biases.
//              Optional act=relu fuses a ReLU on the output.
//   relu       max(x, 0)
//   crelu      [max(x, 0), max(-x, 0)]: 2C channels, the positive halves first
//   add        element-wise sum of two tensors of the same shape
//   concat     channel concatenation, inputs in the order given
//   mul        value=V: x * V (V parsed as float)
//   clamp      min=A max=B
//   upsample   factor=S: nearest neighbour, out[y][x] = in[y/S][x/S]
//   d2s        factor=S: depth to space, DCR: out[c][y*S+i][x*S+j] = in[(i*S+j)*C+c][y][x]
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
//   offset 24  n * 4    the weights of every conv, in the order the convs appear in .param
// The loader checks that n equals what the .param needs and that the file is exactly 24 + 4n bytes.
#pragma once
