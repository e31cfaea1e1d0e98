// Independent float64 evaluator of the published upscaling networks, read straight from their
// text-param / binary-weights files (no engine, no converted model files involved).
//
//   node published_eval.js <recipe> <published-dir> <input.ppm> <out.raw>
//
// Runs the recipe's `net` steps in order on the picture (values / 255), each one as
//   reflect-pad by `pad` (+ extra right/bottom up to a multiple of `align`) -> network ->
//   crop the top-left scale*H x scale*W -> [add the nearest enlargement of the step's input],
// and writes the unclamped result in the engine's raw float layout (see raw_image.js).
//
// The reader is strict on purpose, so that a file it accepts is one it understood:
//   * param: magic 7767517, the layer and blob counts, every blob produced once and read once,
//     one Input and one final output; unknown layer types and unknown keys are rejected by name;
//   * bin: every weight blob's tag (0 = float32, 0x01306B47 = float16 padded to 4 bytes), every
//     weight count against the layer's shape, and the file must be consumed to its last byte;
//   * run: channel counts against the weights, equal shapes where blobs meet, and the network's
//     scale (worked out from its strides, transposed convolutions, resizes and shuffles) must be a
//     whole number with an output at least scale*H x scale*W.
'use strict';
const fs = require('fs');
const path = require('path');
const { makeTensor, readPpm, writeRaw } = require('./raw_image.js');

const MAGIC = 7767517;
const TAG_F32 = 0;
const TAG_F16 = 0x01306b47;

// ---------------------------------------------------------------------------------------------
// Param text

// Parses one `key=value` token; array keys (<= -23300) hold "count,v1,v2,...".
function parseParam(token, where) {
  const m = /^(-?\d+)=(.*)$/.exec(token);
  if (!m) throw new Error(`${where}: bad parameter '${token}'`);
  const id = Number(m[1]);
  const num = (s) => {
    if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(s)) throw new Error(`${where}: bad number '${s}' in '${token}'`);
    return Number(s);
  };
  if (id <= -23300) {
    const parts = m[2].split(',');
    const n = num(parts[0]);
    if (n !== parts.length - 1) throw new Error(`${where}: array '${token}' has ${parts.length - 1} values, says ${n}`);
    return { id, value: parts.slice(1).map(num) };
  }
  return { id, value: num(m[2]) };
}

// Each layer type: the keys it may carry, and its input/output counts (null = any).
const LAYER_KEYS = {
  Input: { keys: [0, 1, 2], ins: 0, outs: 1 },  // width, height, channels: hints only
  Split: { keys: [], ins: 1, outs: null },
  Convolution: { keys: [0, 1, 3, 4, 5, 6, 9, -23310], ins: 1, outs: 1 },
  Deconvolution: { keys: [0, 1, 3, 4, 5, 6, 9, -23310], ins: 1, outs: 1 },
  InnerProduct: { keys: [0, 1, 2, 9, -23310], ins: 1, outs: 1 },
  Pooling: { keys: [0, 4], ins: 1, outs: 1 },
  BinaryOp: { keys: [0], ins: 2, outs: 1 },
  Scale: { keys: [0], ins: 2, outs: 1 },
  Eltwise: { keys: [0, -23301], ins: null, outs: 1 },
  Crop: { keys: [0, 1, -23309, -23310, -23311], ins: null, outs: 1 },
  Interp: { keys: [0, 1, 2], ins: 1, outs: 1 },
  PixelShuffle: { keys: [0, 1], ins: 1, outs: 1 },
  PReLU: { keys: [0], ins: 1, outs: 1 },
  Concat: { keys: [0], ins: null, outs: 1 },
};

function parseParamFile(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').map((l) => l.trim()).filter((l) => l);
  if (Number(lines[0]) !== MAGIC || lines[0] !== String(MAGIC)) throw new Error(`${file}: magic is not ${MAGIC}`);
  const counts = (lines[1] || '').split(/\s+/);
  const layerCount = Number(counts[0]), blobCount = Number(counts[1]);
  if (counts.length !== 2 || !Number.isInteger(layerCount) || !Number.isInteger(blobCount))
    throw new Error(`${file}: bad count line '${lines[1]}'`);
  const layers = lines.slice(2).map((line, i) => parseLayerLine(line, `${file}:${i + 3}`));
  if (layers.length !== layerCount) throw new Error(`${file}: ${layers.length} layers, header says ${layerCount}`);
  return { layers, output: checkGraph(file, layers, blobCount) };
}

function parseLayerLine(line, where) {
  const tok = line.split(/\s+/);
  const [type, name] = tok;
  const spec = LAYER_KEYS[type];
  if (!spec) throw new Error(`${where}: unknown layer type '${type}'`);
  const nin = Number(tok[2]), nout = Number(tok[3]);
  if (!Number.isInteger(nin) || !Number.isInteger(nout) || tok.length < 4 + nin + nout)
    throw new Error(`${where}: bad input/output counts`);
  if ((spec.ins !== null && nin !== spec.ins) || (spec.outs !== null && nout !== spec.outs) || nout < 1)
    throw new Error(`${where}: ${type} '${name}' with ${nin} inputs and ${nout} outputs`);
  const inputs = tok.slice(4, 4 + nin), outputs = tok.slice(4 + nin, 4 + nin + nout);
  const params = new Map();
  for (const t of tok.slice(4 + nin + nout)) {
    const { id, value } = parseParam(t, where);
    if (!spec.keys.includes(id)) throw new Error(`${where}: ${type} '${name}': unknown key ${id}`);
    if (params.has(id)) throw new Error(`${where}: ${type} '${name}': key ${id} twice`);
    params.set(id, value);
  }
  return { type, name, inputs, outputs, params, where };
}

// Every blob is produced once, read at most once (readers share a blob through Split), and
// exactly one blob (the output) is never read.
function checkGraph(file, layers, blobCount) {
  const produced = new Set(), consumed = new Set();
  for (const l of layers) {
    for (const b of l.inputs) {
      if (!produced.has(b)) throw new Error(`${l.where}: blob '${b}' read before it is made`);
      if (consumed.has(b)) throw new Error(`${l.where}: blob '${b}' read twice`);
      consumed.add(b);
    }
    for (const b of l.outputs) {
      if (produced.has(b)) throw new Error(`${l.where}: blob '${b}' made twice`);
      produced.add(b);
    }
  }
  if (produced.size !== blobCount) throw new Error(`${file}: ${produced.size} blobs, header says ${blobCount}`);
  const inputs = layers.filter((l) => l.type === 'Input');
  if (inputs.length !== 1) throw new Error(`${file}: ${inputs.length} Input layers`);
  const finals = [...produced].filter((b) => !consumed.has(b));
  if (finals.length !== 1) throw new Error(`${file}: ${finals.length} unread blobs (${finals.join(', ')})`);
  return finals[0];
}

// ---------------------------------------------------------------------------------------------
// Binary weights

function halfToFloat(h) {
  const sign = h & 0x8000 ? -1 : 1;
  const e = (h >> 10) & 31, m = h & 1023;
  if (e === 0) return sign * m * 2 ** -24;
  if (e === 31) return m ? NaN : sign * Infinity;
  return sign * (1024 + m) * 2 ** (e - 25);
}

let halfValues = null;
function halfTable() {
  if (!halfValues) {
    halfValues = new Float64Array(65536);
    for (let h = 0; h < 65536; h++) halfValues[h] = halfToFloat(h);
  }
  return halfValues;
}

class WeightReader {
  constructor(file) {
    this.file = file;
    this.buf = fs.readFileSync(file);
    this.pos = 0;
  }
  need(bytes, what) {
    if (this.pos + bytes > this.buf.length)
      throw new Error(`${this.file}: ${what} needs ${bytes} bytes at ${this.pos}, file has ${this.buf.length}`);
  }
  // Raw float32 values without a tag (biases, slopes).
  raw(count, what) {
    this.need(4 * count, what);
    const bytes = new Uint8Array(this.buf.subarray(this.pos, this.pos + 4 * count));  // aligned copy
    const out = Float64Array.from(new Float32Array(bytes.buffer));
    this.pos += 4 * count;
    return checkFinite(out, this.file, what);
  }
  // A weight blob: 4-byte tag, then float32 values or float16 values padded to 4 bytes.
  tagged(count, what) {
    this.need(4, what);
    const tag = this.buf.readUInt32LE(this.pos);
    this.pos += 4;
    if (tag === TAG_F32) return this.raw(count, what);
    if (tag !== TAG_F16) throw new Error(`${this.file}: ${what}: unsupported weight tag 0x${tag.toString(16)} at ${this.pos - 4}`);
    const bytes = (2 * count + 3) & ~3;
    this.need(bytes, what);
    const halves = new Uint16Array(new Uint8Array(this.buf.subarray(this.pos, this.pos + 2 * count)).buffer);
    const out = new Float64Array(count);
    const table = halfTable();
    for (let i = 0; i < count; i++) out[i] = table[halves[i]];
    this.pos += bytes;
    return checkFinite(out, this.file, what);
  }
  finish() {
    if (this.pos !== this.buf.length)
      throw new Error(`${this.file}: weights end at byte ${this.pos}, file has ${this.buf.length}`);
  }
}

function checkFinite(values, file, what) {
  for (let i = 0; i < values.length; i++)
    if (!Number.isFinite(values[i])) throw new Error(`${file}: ${what}: value ${i} is not finite`);
  return values;
}

// ---------------------------------------------------------------------------------------------
// Layer set-up: reads the keys, checks them and takes the layer's weights from the .bin.

function intParam(l, id, def) {
  const v = l.params.has(id) ? l.params.get(id) : def;
  if (!Number.isInteger(v)) throw new Error(`${l.where}: key ${id} must be an integer`);
  return v;
}

function requireValue(l, id, def, allowed) {
  const v = l.params.has(id) ? l.params.get(id) : def;
  if (!allowed.includes(v)) throw new Error(`${l.where}: ${l.type} '${l.name}': key ${id}=${v} is not supported`);
  return v;
}

function activationOf(l) {
  const type = requireValue(l, 9, 0, [0, 1, 2, 4]);
  const p = l.params.get(-23310);
  if (type === 2) {
    if (!p || p.length !== 1) throw new Error(`${l.where}: leaky ReLU needs one slope in -23310`);
    return { type, slope: p[0] };
  }
  if (p !== undefined) throw new Error(`${l.where}: -23310 given for activation ${type}`);
  return { type, slope: 0 };
}

function setUpConv(l, bin) {
  const outc = intParam(l, 0, 0), k = intParam(l, 1, 0), stride = intParam(l, 3, 1), pad = intParam(l, 4, 0);
  const hasBias = requireValue(l, 5, 0, [0, 1]), count = intParam(l, 6, 0);
  if (outc < 1 || k < 1 || stride < 1 || pad < 0) throw new Error(`${l.where}: bad convolution shape`);
  if (count % (outc * k * k) !== 0 || count === 0)
    throw new Error(`${l.where}: weight count ${count} is not a multiple of ${outc}x${k}x${k}`);
  const inc = count / (outc * k * k);
  const weights = bin.tagged(count, `${l.name} weights`);
  const bias = hasBias ? bin.raw(outc, `${l.name} bias`) : new Float64Array(outc);
  return { outc, inc, k, stride, pad, weights, bias, act: activationOf(l) };
}

function setUpInnerProduct(l, bin) {
  const outc = intParam(l, 0, 0), hasBias = requireValue(l, 1, 0, [0, 1]), count = intParam(l, 2, 0);
  if (outc < 1 || count % outc !== 0 || count === 0) throw new Error(`${l.where}: bad inner product shape`);
  const weights = bin.tagged(count, `${l.name} weights`);
  const bias = hasBias ? bin.raw(outc, `${l.name} bias`) : new Float64Array(outc);
  return { outc, inc: count / outc, weights, bias, act: activationOf(l) };
}

function setUpLayer(l, bin) {
  switch (l.type) {
    case 'Input':
    case 'Split':
      return {};
    case 'Convolution':
    case 'Deconvolution':
      return setUpConv(l, bin);
    case 'InnerProduct':
      return setUpInnerProduct(l, bin);
    case 'Pooling':
      requireValue(l, 0, 0, [1]);  // average
      requireValue(l, 4, 0, [1]);  // global
      return {};
    case 'BinaryOp':
      return { op: requireValue(l, 0, 0, [0, 2]) };  // add, multiply
    case 'Scale':
      requireValue(l, 0, 0, [-233]);  // the scale comes from the second input
      return {};
    case 'Eltwise': {
      requireValue(l, 0, 1, [1]);  // sum
      const coeffs = l.params.get(-23301) || l.inputs.map(() => 1);
      if (coeffs.length !== l.inputs.length) throw new Error(`${l.where}: ${coeffs.length} coefficients for ${l.inputs.length} inputs`);
      return { coeffs };
    }
    case 'Crop':
      return setUpCrop(l);
    case 'Interp': {
      requireValue(l, 0, 0, [1]);  // nearest
      const sy = l.params.get(1), sx = l.params.get(2);
      if (!Number.isInteger(sy) || !Number.isInteger(sx) || sy < 1 || sx < 1)
        throw new Error(`${l.where}: Interp supports whole scales only (${sy}, ${sx})`);
      return { sy, sx };
    }
    case 'PixelShuffle': {
      const r = intParam(l, 0, 1);
      requireValue(l, 1, 0, [0]);
      if (r < 1) throw new Error(`${l.where}: bad shuffle factor`);
      return { r };
    }
    case 'PReLU': {
      const n = intParam(l, 0, 0);
      if (n < 1) throw new Error(`${l.where}: bad slope count`);
      return { slopes: bin.raw(n, `${l.name} slopes`) };
    }
    case 'Concat':
      requireValue(l, 0, 0, [0]);  // channels
      return {};
    default:
      throw new Error(`${l.where}: unknown layer type '${l.type}'`);
  }
}

// Two inputs: offsets 0 (x) and 1 (y), size of the second input. One input: numpy-style slice
// with starts (-23309), ends (-23310, negative counts from the end) and axes (-23311; for a
// channels x height x width blob 0/-3 = channels, 1/-2 = height, 2/-1 = width).
function setUpCrop(l) {
  const hasSlice = l.params.has(-23309) || l.params.has(-23310) || l.params.has(-23311);
  const hasOffsets = l.params.has(0) || l.params.has(1);
  if (l.inputs.length === 2) {
    if (hasSlice) throw new Error(`${l.where}: two-input Crop with slice keys`);
    return { x: intParam(l, 0, 0), y: intParam(l, 1, 0) };
  }
  if (l.inputs.length !== 1 || hasOffsets) throw new Error(`${l.where}: unsupported Crop form`);
  const starts = l.params.get(-23309), ends = l.params.get(-23310), axes = l.params.get(-23311);
  if (!starts || !ends || !axes || starts.length !== axes.length || ends.length !== axes.length)
    throw new Error(`${l.where}: Crop needs starts, ends and axes of one length`);
  const slice = [null, null, null];
  axes.forEach((a, i) => {
    const axis = a < 0 ? a + 3 : a;
    if (!Number.isInteger(axis) || axis < 0 || axis > 2 || slice[axis]) throw new Error(`${l.where}: bad crop axis ${a}`);
    if (!Number.isInteger(starts[i]) || !Number.isInteger(ends[i])) throw new Error(`${l.where}: crop bounds must be integers`);
    slice[axis] = { start: starts[i], end: ends[i] };
  });
  return { slice };
}

function loadNetwork(base) {
  const { layers, output } = parseParamFile(`${base}.param`);
  const bin = new WeightReader(`${base}.bin`);
  for (const l of layers) l.setup = setUpLayer(l, bin);
  bin.finish();
  return { name: path.basename(base), layers, output, scale: networkScale(base, layers, output) };
}

// ---------------------------------------------------------------------------------------------
// Static scale: each blob's size relative to the input as a fraction, from the layers that
// change it; blobs without extent (pooled vectors) have none. Joins must agree.

function gcd(a, b) { return b ? gcd(b, a % b) : a; }
function frac(n, d) { const g = gcd(n, d); return { n: n / g, d: d / g }; }
function sameFrac(a, b) { return a.n === b.n && a.d === b.d; }

function networkScale(base, layers, output) {
  const scale = new Map();
  const one = (l) => scale.get(l.inputs[0]);
  const joined = (l) => {
    const spatial = l.inputs.map((b) => scale.get(b)).filter((s) => s !== null);
    if (spatial.length === 0) return null;
    if (!spatial.every((s) => sameFrac(s, spatial[0]))) throw new Error(`${l.where}: inputs of different scales meet`);
    return spatial[0];
  };
  for (const l of layers) {
    const s = l.setup;
    let out;
    switch (l.type) {
      case 'Input': out = frac(1, 1); break;
      case 'Convolution': out = frac(one(l).n, one(l).d * s.stride); break;
      case 'Deconvolution': out = frac(one(l).n * s.stride, one(l).d); break;
      case 'Interp':
        if (s.sx !== s.sy) throw new Error(`${l.where}: unequal Interp scales`);
        out = frac(one(l).n * s.sx, one(l).d); break;
      case 'PixelShuffle': out = frac(one(l).n * s.r, one(l).d); break;
      case 'Pooling': case 'InnerProduct': out = null; break;
      case 'Crop': out = scale.get(l.inputs[l.inputs.length - 1]); break;
      default: out = joined(l);
    }
    for (const b of l.outputs) scale.set(b, out);
  }
  const s = scale.get(output);
  if (!s || s.d !== 1) throw new Error(`${base}: the network's scale is not a whole number`);
  return s.n;
}

// ---------------------------------------------------------------------------------------------
// Layer evaluation. Tensors are { c, h, w, data } in CHW order; vectors have h = w = 1.

function activate(t, act) {
  const d = t.data;
  if (act.type === 1) for (let i = 0; i < d.length; i++) { if (d[i] < 0) d[i] = 0; }
  else if (act.type === 2) for (let i = 0; i < d.length; i++) { if (d[i] < 0) d[i] *= act.slope; }
  else if (act.type === 4) for (let i = 0; i < d.length; i++) d[i] = 1 / (1 + Math.exp(-d[i]));
  return t;
}

function zeroPad(t, p) {
  if (p === 0) return t;
  const out = makeTensor(t.c, t.h + 2 * p, t.w + 2 * p);
  for (let c = 0; c < t.c; c++)
    for (let y = 0; y < t.h; y++)
      out.data.set(t.data.subarray((c * t.h + y) * t.w, (c * t.h + y + 1) * t.w), (c * out.h + y + p) * out.w + p);
  return out;
}

function checkChannels(l, t, c) {
  if (t.c !== c) throw new Error(`${l.where}: ${l.name} expects ${c} channels, got ${t.c}`);
}

function convolution(l, t) {
  const { outc, inc, k, stride, pad, weights, bias, act } = l.setup;
  checkChannels(l, t, inc);
  const src = zeroPad(t, pad);
  const ho = Math.floor((src.h - k) / stride) + 1, wo = Math.floor((src.w - k) / stride) + 1;
  if (ho < 1 || wo < 1) throw new Error(`${l.where}: input ${t.h}x${t.w} too small`);
  const out = makeTensor(outc, ho, wo);
  for (let o = 0; o < outc; o++) out.data.fill(bias[o], o * ho * wo, (o + 1) * ho * wo);
  let o = 0;
  if (k === 3 && stride === 1) for (; o + 4 <= outc; o += 4) conv3x3Four(out, src, weights, o, inc);
  for (; o < outc; o++) convOne(out, src, weights, o, inc, k, stride);
  return activate(out, act);
}

// out[o] += sum over i, ky, kx of W[o][i][ky][kx] * src[i][y*stride + ky][x*stride + kx].
function convOne(out, src, weights, o, inc, k, stride) {
  const od = out.data, sd = src.data, sw = src.w, ho = out.h, wo = out.w;
  for (let i = 0; i < inc; i++)
    for (let ky = 0; ky < k; ky++)
      for (let kx = 0; kx < k; kx++) {
        const wv = weights[((o * inc + i) * k + ky) * k + kx];
        for (let y = 0; y < ho; y++) {
          const orow = (o * ho + y) * wo, irow = (i * src.h + y * stride + ky) * sw + kx;
          for (let x = 0; x < wo; x++) od[orow + x] += wv * sd[irow + x * stride];
        }
      }
}

// The same for a 3x3, stride 1 kernel and four output channels at once (one read of the input).
function conv3x3Four(out, src, weights, o, inc) {
  const od = out.data, sd = src.data, sw = src.w, ho = out.h, wo = out.w, plane = ho * wo;
  const w = new Float64Array(36);
  for (let i = 0; i < inc; i++) {
    for (let j = 0; j < 4; j++) for (let q = 0; q < 9; q++) w[j * 9 + q] = weights[((o + j) * inc + i) * 9 + q];
    for (let y = 0; y < ho; y++) {
      const r0 = (i * src.h + y) * sw, r1 = r0 + sw, r2 = r1 + sw;
      const o0 = (o * ho + y) * wo, o1 = o0 + plane, o2 = o1 + plane, o3 = o2 + plane;
      for (let x = 0; x < wo; x++) {
        const a0 = sd[r0 + x], a1 = sd[r0 + x + 1], a2 = sd[r0 + x + 2];
        const b0 = sd[r1 + x], b1 = sd[r1 + x + 1], b2 = sd[r1 + x + 2];
        const c0 = sd[r2 + x], c1 = sd[r2 + x + 1], c2 = sd[r2 + x + 2];
        od[o0 + x] += w[0] * a0 + w[1] * a1 + w[2] * a2 + w[3] * b0 + w[4] * b1 + w[5] * b2 + w[6] * c0 + w[7] * c1 + w[8] * c2;
        od[o1 + x] += w[9] * a0 + w[10] * a1 + w[11] * a2 + w[12] * b0 + w[13] * b1 + w[14] * b2 + w[15] * c0 + w[16] * c1 + w[17] * c2;
        od[o2 + x] += w[18] * a0 + w[19] * a1 + w[20] * a2 + w[21] * b0 + w[22] * b1 + w[23] * b2 + w[24] * c0 + w[25] * c1 + w[26] * c2;
        od[o3 + x] += w[27] * a0 + w[28] * a1 + w[29] * a2 + w[30] * b0 + w[31] * b1 + w[32] * b2 + w[33] * c0 + w[34] * c1 + w[35] * c2;
      }
    }
  }
}

// Transposed convolution, kernel not flipped:
// full[o][y*s+ky][x*s+kx] += in[i][y][x] * W[o][i][ky][kx], then `pad` trimmed from every side.
function deconvolution(l, t) {
  const { outc, inc, k, stride, pad, weights, bias, act } = l.setup;
  checkChannels(l, t, inc);
  const hf = (t.h - 1) * stride + k, wf = (t.w - 1) * stride + k;
  const ho = hf - 2 * pad, wo = wf - 2 * pad;
  if (ho < 1 || wo < 1) throw new Error(`${l.where}: input ${t.h}x${t.w} too small`);
  const full = new Float64Array(hf * wf);
  const out = makeTensor(outc, ho, wo);
  const td = t.data, plane = t.h * t.w;
  for (let o = 0; o < outc; o++) {
    full.fill(bias[o]);
    for (let i = 0; i < inc; i++) {
      const wbase = (o * inc + i) * k * k;
      for (let ky = 0; ky < k; ky++)
        for (let kx = 0; kx < k; kx++) {
          const wv = weights[wbase + ky * k + kx];
          for (let y = 0; y < t.h; y++) {
            const frow = (y * stride + ky) * wf + kx, irow = i * plane + y * t.w;
            for (let x = 0; x < t.w; x++) full[frow + x * stride] += wv * td[irow + x];
          }
        }
    }
    for (let y = 0; y < ho; y++)
      out.data.set(full.subarray((y + pad) * wf + pad, (y + pad) * wf + pad + wo), (o * ho + y) * wo);
  }
  return activate(out, act);
}

function innerProduct(l, t) {
  const { outc, inc, weights, bias, act } = l.setup;
  if (t.data.length !== inc) throw new Error(`${l.where}: ${l.name} expects ${inc} values, got ${t.data.length}`);
  const out = makeTensor(outc, 1, 1);
  for (let o = 0; o < outc; o++) {
    let s = bias[o];
    for (let i = 0; i < inc; i++) s += weights[o * inc + i] * t.data[i];
    out.data[o] = s;
  }
  return activate(out, act);
}

function globalAverage(l, t) {
  const out = makeTensor(t.c, 1, 1), n = t.h * t.w;
  for (let c = 0; c < t.c; c++) {
    let s = 0;
    for (let i = c * n; i < (c + 1) * n; i++) s += t.data[i];
    out.data[c] = s / n;
  }
  return out;
}

function sameShape(a, b) {
  return a.c === b.c && a.h === b.h && a.w === b.w;
}

function isChannelVector(a, v) {
  return v.h === 1 && v.w === 1 && v.c === a.c;
}

// a (op) b, where b has a's shape or is one value per channel.
function binary(l, a, b, op) {
  const out = makeTensor(a.c, a.h, a.w);
  const n = a.h * a.w, ad = a.data, bd = b.data, od = out.data;
  const f = op === 0 ? (x, y) => x + y : (x, y) => x * y;
  if (sameShape(a, b)) {
    for (let i = 0; i < od.length; i++) od[i] = f(ad[i], bd[i]);
  } else if (isChannelVector(a, b)) {
    for (let c = 0; c < a.c; c++)
      for (let i = c * n; i < (c + 1) * n; i++) od[i] = f(ad[i], bd[c]);
  } else {
    throw new Error(`${l.where}: shapes ${a.c}x${a.h}x${a.w} and ${b.c}x${b.h}x${b.w} do not match`);
  }
  return out;
}

function binaryOp(l, a, b) {
  return binary(l, a, b, l.setup.op);
}

function scaleByInput(l, a, s) {
  if (!isChannelVector(a, s)) throw new Error(`${l.where}: scale of ${s.c}x${s.h}x${s.w} for ${a.c} channels`);
  return binary(l, a, s, 2);
}

function eltwiseSum(l, ins) {
  const out = makeTensor(ins[0].c, ins[0].h, ins[0].w);
  ins.forEach((t, k) => {
    if (!sameShape(t, out)) throw new Error(`${l.where}: Eltwise inputs differ in shape`);
    const c = l.setup.coeffs[k], td = t.data, od = out.data;
    for (let i = 0; i < od.length; i++) od[i] += c * td[i];
  });
  return out;
}

function cropBox(t, c0, c1, y0, y1, x0, x1, l) {
  if (c0 < 0 || y0 < 0 || x0 < 0 || c1 > t.c || y1 > t.h || x1 > t.w || c1 <= c0 || y1 <= y0 || x1 <= x0)
    throw new Error(`${l.where}: crop [${c0},${c1})x[${y0},${y1})x[${x0},${x1}) outside ${t.c}x${t.h}x${t.w}`);
  const out = makeTensor(c1 - c0, y1 - y0, x1 - x0);
  for (let c = c0; c < c1; c++)
    for (let y = y0; y < y1; y++) {
      const from = (c * t.h + y) * t.w;
      out.data.set(t.data.subarray(from + x0, from + x1), ((c - c0) * out.h + y - y0) * out.w);
    }
  return out;
}

function crop(l, ins) {
  const t = ins[0], s = l.setup;
  if (ins.length === 2) {
    const ref = ins[1];
    if (ref.c !== t.c) throw new Error(`${l.where}: reference has ${ref.c} channels, input ${t.c}`);
    return cropBox(t, 0, t.c, s.y, s.y + ref.h, s.x, s.x + ref.w, l);
  }
  const dims = [t.c, t.h, t.w];
  const range = dims.map((n, axis) => {
    const r = s.slice[axis];
    if (!r) return [0, n];
    const clamp = (v) => Math.max(0, Math.min(n, v < 0 ? n + v : v));
    return [clamp(r.start), clamp(r.end)];
  });
  return cropBox(t, range[0][0], range[0][1], range[1][0], range[1][1], range[2][0], range[2][1], l);
}

function nearest(t, sy, sx) {
  const out = makeTensor(t.c, t.h * sy, t.w * sx);
  for (let c = 0; c < t.c; c++)
    for (let y = 0; y < out.h; y++) {
      const irow = (c * t.h + Math.floor(y / sy)) * t.w, orow = (c * out.h + y) * out.w;
      for (let x = 0; x < out.w; x++) out.data[orow + x] = t.data[irow + Math.floor(x / sx)];
    }
  return out;
}

// Channel c*r*r + i*r + j goes to out[c][y*r + i][x*r + j].
function pixelShuffle(l, t) {
  const r = l.setup.r;
  if (t.c % (r * r) !== 0) throw new Error(`${l.where}: ${t.c} channels do not shuffle by ${r}`);
  const out = makeTensor(t.c / (r * r), t.h * r, t.w * r);
  for (let c = 0; c < out.c; c++)
    for (let i = 0; i < r; i++)
      for (let j = 0; j < r; j++) {
        const src = (c * r * r + i * r + j) * t.h * t.w;
        for (let y = 0; y < t.h; y++)
          for (let x = 0; x < t.w; x++)
            out.data[(c * out.h + y * r + i) * out.w + x * r + j] = t.data[src + y * t.w + x];
      }
  return out;
}

function prelu(l, t) {
  const slopes = l.setup.slopes;
  if (slopes.length !== 1 && slopes.length !== t.c) throw new Error(`${l.where}: ${slopes.length} slopes for ${t.c} channels`);
  const out = makeTensor(t.c, t.h, t.w), n = t.h * t.w;
  for (let c = 0; c < t.c; c++) {
    const a = slopes.length === 1 ? slopes[0] : slopes[c];
    for (let i = c * n; i < (c + 1) * n; i++) out.data[i] = t.data[i] < 0 ? a * t.data[i] : t.data[i];
  }
  return out;
}

function concat(l, ins) {
  const { h, w } = ins[0];
  if (!ins.every((t) => t.h === h && t.w === w)) throw new Error(`${l.where}: Concat inputs differ in size`);
  const out = makeTensor(ins.reduce((s, t) => s + t.c, 0), h, w);
  let at = 0;
  for (const t of ins) { out.data.set(t.data, at); at += t.data.length; }
  return out;
}

function runLayer(l, ins) {
  switch (l.type) {
    case 'Split': return l.outputs.map(() => ins[0]);  // readers never write into their inputs
    case 'Convolution': return [convolution(l, ins[0])];
    case 'Deconvolution': return [deconvolution(l, ins[0])];
    case 'InnerProduct': return [innerProduct(l, ins[0])];
    case 'Pooling': return [globalAverage(l, ins[0])];
    case 'BinaryOp': return [binaryOp(l, ins[0], ins[1])];
    case 'Scale': return [scaleByInput(l, ins[0], ins[1])];
    case 'Eltwise': return [eltwiseSum(l, ins)];
    case 'Crop': return [crop(l, ins)];
    case 'Interp': return [nearest(ins[0], l.setup.sy, l.setup.sx)];
    case 'PixelShuffle': return [pixelShuffle(l, ins[0])];
    case 'PReLU': return [prelu(l, ins[0])];
    case 'Concat': return [concat(l, ins)];
    default: throw new Error(`${l.where}: cannot run '${l.type}'`);
  }
}

// Runs the graph on a C x H x W tensor; blobs are dropped once read.
function forward(net, input) {
  const blobs = new Map();
  for (const l of net.layers) {
    if (l.type === 'Input') {
      blobs.set(l.outputs[0], input);
      continue;
    }
    const ins = l.inputs.map((b) => blobs.get(b));
    l.inputs.forEach((b) => blobs.delete(b));
    const outs = runLayer(l, ins);
    l.outputs.forEach((b, i) => blobs.set(b, outs[i]));
  }
  return blobs.get(net.output);
}

// ---------------------------------------------------------------------------------------------
// Recipe steps

// numpy 'reflect' (mirror without repeating the edge), folded as often as needed.
function reflectIndex(i, n) {
  if (n === 1) return 0;
  const period = 2 * (n - 1);
  i = ((i % period) + period) % period;
  return i < n ? i : period - i;
}

function reflectPad(t, pad, align) {
  const h = t.h + 2 * pad, w = t.w + 2 * pad;
  const out = makeTensor(t.c, h + ((align - (h % align)) % align), w + ((align - (w % align)) % align));
  for (let c = 0; c < t.c; c++)
    for (let y = 0; y < out.h; y++) {
      const irow = (c * t.h + reflectIndex(y - pad, t.h)) * t.w, orow = (c * out.h + y) * out.w;
      for (let x = 0; x < out.w; x++) out.data[orow + x] = t.data[irow + reflectIndex(x - pad, t.w)];
    }
  return out;
}

// One `net` line of a recipe, split into its tokens; `where` is the file and line for messages.
function parseNetStep(tok, where) {
  if (tok.length < 2) throw new Error(`${where}: net without a path`);
  const step = { where, path: tok[1], pad: 0, align: 1, residual: false };
  for (const opt of tok.slice(2)) {
    const m = /^(pad|align|residual)=(.+)$/.exec(opt);
    if (!m) throw new Error(`${where}: unknown option '${opt}'`);
    if (m[1] === 'residual') {
      if (m[2] !== 'nearest') throw new Error(`${where}: unknown residual '${m[2]}'`);
      step.residual = true;
    } else {
      const v = Number(m[2]);
      if (!/^\d+$/.test(m[2]) || (m[1] === 'align' && v < 1)) throw new Error(`${where}: bad ${opt}`);
      step[m[1]] = v;
    }
  }
  return step;
}

function parseRecipe(file) {
  const steps = [];
  fs.readFileSync(file, 'utf8').split('\n').forEach((raw, i) => {
    const line = raw.trim();
    if (!line.startsWith('net ') && line !== 'net') return;
    steps.push(parseNetStep(line.split(/\s+/), `${file}:${i + 1}`));
  });
  if (steps.length === 0) throw new Error(`${file}: no net steps`);
  return steps;
}

function runStep(step, net, input) {
  const s = net.scale;
  const result = forward(net, reflectPad(input, step.pad, step.align));
  if (result.c !== 3 || result.h < s * input.h || result.w < s * input.w)
    throw new Error(`${step.where}: ${net.name} gave ${result.c}x${result.h}x${result.w}, ` +
      `need 3x${s * input.h}x${s * input.w}`);
  const out = cropBox(result, 0, 3, 0, s * input.h, 0, s * input.w, step);
  if (step.residual) {
    const up = nearest(input, s, s);
    for (let i = 0; i < out.data.length; i++) out.data[i] += up.data[i];
  }
  return { out, netSize: [result.h, result.w] };
}

function evaluateRecipe(recipeFile, publishedDir, picture, log = () => {}) {
  let t = makeTensor(3, picture.h, picture.w);
  for (let i = 0; i < t.data.length; i++) t.data[i] = picture.data[i] / 255;
  const cache = new Map();
  for (const step of parseRecipe(recipeFile)) {
    if (!cache.has(step.path)) cache.set(step.path, loadNetwork(path.join(publishedDir, step.path)));
    const net = cache.get(step.path);
    const started = Date.now();
    const { out, netSize } = runStep(step, net, t);
    log(`${net.name}: ${t.w}x${t.h} -> padded ${t.w + 2 * step.pad}(+align ${step.align}) -> network ` +
      `${netSize[1]}x${netSize[0]} -> ${out.w}x${out.h} (scale ${net.scale}) in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    t = out;
  }
  return t;
}

function main(argv) {
  if (argv.length !== 4) {
    process.stderr.write('usage: node published_eval.js <recipe> <published-dir> <input.ppm> <out.raw>\n');
    return 2;
  }
  const [recipe, publishedDir, input, output] = argv;
  const result = evaluateRecipe(recipe, publishedDir, readPpm(input), (m) => process.stderr.write(`${m}\n`));
  writeRaw(output, result);
  return 0;
}

module.exports = { loadNetwork, parseParamFile, forward, reflectPad, reflectIndex, parseNetStep, parseRecipe, runStep, evaluateRecipe, halfToFloat };

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`published_eval: ${e.message}\n`);
    process.exitCode = 1;
  }
}
