// A plain evaluator of the engine's model files (.param graph + .bin weights), in float64, used to
// check the converter's output against the networks' own runtimes without the engine itself.
'use strict';
const fs = require('fs');

function parseModel(paramPath, binPath) {
  const lines = fs.readFileSync(paramPath, 'utf8').split('\n');
  const bin = fs.readFileSync(binPath);
  if (bin.toString('latin1', 0, 8) !== 'QIROBIN\0' || bin.readUInt32LE(8) !== 1)
    throw new Error(`${binPath}: not a version 1 weight file`);
  const n = Number(bin.readBigUInt64LE(16));
  if (bin.length !== 24 + 4 * n) throw new Error(`${binPath}: size does not match its count`);
  const weights = new Float32Array(bin.buffer.slice(bin.byteOffset + 24, bin.byteOffset + 24 + 4 * n));
  if (lines[0].trim() !== 'qiro-param 1') throw new Error(`${paramPath}: bad header`);
  const model = { ops: [], weights };
  let offset = 0;
  for (const raw of lines.slice(1)) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const tok = line.split(/\s+/);
    const keys = {};
    for (const t of tok.slice(1)) if (t.includes('=')) keys[t.split('=')[0]] = t.split('=')[1];
    if (tok[0] === 'model') {
      model.scale = Number(keys.scale);
      model.range = Number(keys.range);
    } else if (tok[0] === 'input') {
      model.input = tok[1];
    } else if (tok[0] === 'output') {
      model.output = tok[1];
    } else {
      const op = { op: tok[0], out: tok[1], ins: tok[2].split(','), keys };
      if (op.op === 'conv') {
        const k = Number(keys.k), cin = Number(keys.cin), cout = Number(keys.cout);
        op.w = weights.subarray(offset, offset + cout * cin * k * k);
        offset += cout * cin * k * k;
        op.b = weights.subarray(offset, offset + cout);
        offset += cout;
      }
      model.ops.push(op);
    }
  }
  if (offset !== n) throw new Error(`${paramPath}: the graph needs ${offset} weights, the file has ${n}`);
  return model;
}

const T = (c, h, w) => ({ c, h, w, data: new Float64Array(c * h * w) });
const clampi = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

function conv(x, op) {
  const k = Number(op.keys.k), cout = Number(op.keys.cout), cin = x.c, p = (k - 1) / 2;
  const edge = op.keys.pad === 'edge';
  const { h, w } = x, out = T(cout, h, w);
  const row = new Float64Array(w);
  for (let o = 0; o < cout; o++) {
    const dst = out.data.subarray(o * h * w, (o + 1) * h * w);
    dst.fill(op.b[o]);
    for (let i = 0; i < cin; i++) {
      const src = x.data.subarray(i * h * w, (i + 1) * h * w);
      for (let ky = 0; ky < k; ky++)
        for (let kx = 0; kx < k; kx++) {
          const wt = op.w[((o * cin + i) * k + ky) * k + kx];
          if (wt === 0) continue;
          for (let y = 0; y < h; y++) {
            let sy = y + ky - p;
            if (sy < 0 || sy >= h) {
              if (!edge) continue;
              sy = clampi(sy, 0, h - 1);
            }
            const base = sy * w, dbase = y * w;
            for (let xx = 0; xx < w; xx++) {
              let sx = xx + kx - p;
              if (sx < 0 || sx >= w) {
                if (!edge) continue;
                sx = clampi(sx, 0, w - 1);
              }
              dst[dbase + xx] += wt * src[base + sx];
            }
          }
        }
    }
  }
  if (op.keys.act === 'relu') for (let i = 0; i < out.data.length; i++) out.data[i] = Math.max(out.data[i], 0);
  return out;
}

function run(model, input) {
  const t = new Map([[model.input, input]]);
  for (const op of model.ops) {
    const x = t.get(op.ins[0]);
    let out;
    switch (op.op) {
      case 'conv': out = conv(x, op); break;
      case 'relu': out = { ...x, data: x.data.map((v) => Math.max(v, 0)) }; break;
      case 'crelu':
        out = T(2 * x.c, x.h, x.w);
        for (let i = 0; i < x.data.length; i++) {
          out.data[i] = Math.max(x.data[i], 0);
          out.data[x.data.length + i] = Math.max(-x.data[i], 0);
        }
        break;
      case 'add': {
        const y = t.get(op.ins[1]);
        out = { ...x, data: x.data.map((v, i) => v + y.data[i]) };
        break;
      }
      case 'mul': {
        const v = Math.fround(Number(op.keys.value));
        out = { ...x, data: x.data.map((a) => a * v) };
        break;
      }
      case 'clamp': {
        const lo = Number(op.keys.min), hi = Number(op.keys.max);
        out = { ...x, data: x.data.map((a) => Math.min(Math.max(a, lo), hi)) };
        break;
      }
      case 'concat': {
        const parts = op.ins.map((n) => t.get(n));
        out = T(parts.reduce((s, q) => s + q.c, 0), x.h, x.w);
        let off = 0;
        for (const q of parts) {
          out.data.set(q.data, off);
          off += q.data.length;
        }
        break;
      }
      case 'upsample': {
        const s = Number(op.keys.factor);
        out = T(x.c, x.h * s, x.w * s);
        for (let c = 0; c < x.c; c++)
          for (let y = 0; y < out.h; y++)
            for (let xx = 0; xx < out.w; xx++)
              out.data[(c * out.h + y) * out.w + xx] = x.data[(c * x.h + Math.floor(y / s)) * x.w + Math.floor(xx / s)];
        break;
      }
      case 'd2s': {
        const s = Number(op.keys.factor), C = x.c / (s * s);
        out = T(C, x.h * s, x.w * s);
        for (let c = 0; c < C; c++)
          for (let y = 0; y < x.h; y++)
            for (let xx = 0; xx < x.w; xx++)
              for (let i = 0; i < s; i++)
                for (let j = 0; j < s; j++)
                  out.data[(c * out.h + y * s + i) * out.w + xx * s + j] = x.data[(((i * s + j) * C + c) * x.h + y) * x.w + xx];
        break;
      }
      case 'bilinear2x': {
        out = T(x.c, 2 * x.h, 2 * x.w);
        for (let c = 0; c < x.c; c++)
          for (let Y = 0; Y < out.h; Y++)
            for (let X = 0; X < out.w; X++) {
              const sx = (X + 0.5) / 2 - 0.5, sy = (Y + 0.5) / 2 - 0.5;
              const x0 = Math.floor(sx), y0 = Math.floor(sy), fx = sx - x0, fy = sy - y0;
              const at = (xx, yy) => x.data[(c * x.h + clampi(yy, 0, x.h - 1)) * x.w + clampi(xx, 0, x.w - 1)];
              out.data[(c * out.h + Y) * out.w + X] =
                (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
            }
        break;
      }
      default:
        throw new Error(`unknown op ${op.op}`);
    }
    t.set(op.out, out);
  }
  return t.get(model.output);
}

module.exports = { parseModel, run };
