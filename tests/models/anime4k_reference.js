// An independent forward pass of the Anime4K CNN weight files, written from the description of
// their layout (4x4 blocks M[4*ci+co], x-major taps, CReLU on every layer's inputs, RGBA buffers
// at input resolution) with clamp-to-edge borders. It shares no code with the converter.
'use strict';
const fs = require('fs');

// A 4-channel buffer: Float64Array of w*h*4, pixel-major.
function buffer(w, h) {
  return { w, h, v: new Float64Array(w * h * 4) };
}

const clampi = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

// Inputs are [buffer, sign] pairs: sign 0 reads the buffer as is (first layer), +1 max(x,0),
// -1 max(-x,0). Input j, tap t uses weight block j*9 + t.
function conv3x3(inputs, layer) {
  const { w, h } = inputs[0][0];
  const W = layer.weights, out = buffer(w, h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const acc = [layer.bias[0], layer.bias[1], layer.bias[2], layer.bias[3]];
      inputs.forEach(([buf, sign], j) => {
        for (let t = 0; t < 9; t++) {
          const dx = Math.floor(t / 3) - 1, dy = (t % 3) - 1;
          const p = (clampi(y + dy, 0, h - 1) * w + clampi(x + dx, 0, w - 1)) * 4;
          const base = (j * 9 + t) * 16;
          for (let ci = 0; ci < 4; ci++) {
            let a = buf.v[p + ci];
            if (sign > 0) a = Math.max(a, 0);
            else if (sign < 0) a = Math.max(-a, 0);
            for (let co = 0; co < 4; co++) acc[co] += W[base + 4 * ci + co] * a;
          }
        }
      });
      out.v.set(acc, (y * w + x) * 4);
    }
  return out;
}

// 1x1 over [buffer, sign] pairs; input j uses block j.
function conv1x1(inputs, layer) {
  const { w, h } = inputs[0][0];
  const W = layer.weights, out = buffer(w, h);
  for (let p = 0; p < w * h * 4; p += 4) {
    const acc = [layer.bias[0], layer.bias[1], layer.bias[2], layer.bias[3]];
    inputs.forEach(([buf, sign], j) => {
      for (let ci = 0; ci < 4; ci++) {
        const a = Math.max(sign * buf.v[p + ci], 0);
        for (let co = 0; co < 4; co++) acc[co] += W[j * 16 + 4 * ci + co] * a;
      }
    });
    out.v.set(acc, p);
  }
  return out;
}

const pos = (b) => [b, 1];
const neg = (b) => [b, -1];

// GPU-style linear sampling at output pixel centres, clamp to edge.
function bilinear2x(img) {
  const { w, h } = img, out = buffer(2 * w, 2 * h);
  for (let Y = 0; Y < 2 * h; Y++)
    for (let X = 0; X < 2 * w; X++) {
      const sx = (X + 0.5) / 2 - 0.5, sy = (Y + 0.5) / 2 - 0.5;
      const x0 = Math.floor(sx), y0 = Math.floor(sy), fx = sx - x0, fy = sy - y0;
      const xa = clampi(x0, 0, w - 1), xb = clampi(x0 + 1, 0, w - 1);
      const ya = clampi(y0, 0, h - 1), yb = clampi(y0 + 1, 0, h - 1);
      for (let c = 0; c < 4; c++) {
        const at = (xx, yy) => img.v[(yy * w + xx) * 4 + c];
        out.v[(Y * 2 * w + X) * 4 + c] =
          (1 - fy) * ((1 - fx) * at(xa, ya) + fx * at(xb, ya)) + fy * ((1 - fx) * at(xa, yb) + fx * at(xb, yb));
      }
    }
  return out;
}

function runNet(net, img) {
  const L = net.layers;
  const kind = net.name.replace('anime4k/', '');  // cnn-2x-s, cnn-restore-l, ...
  const size = kind.slice(-1);
  const restore = kind.startsWith('cnn-restore');
  let residual;  // restore: one 4-ch buffer; 2x: three 4-ch buffers (R, G, B sub-pixels)
  if (size === 'l') {
    let A = conv3x3([[img, 0]], L.conv2d_tf), B = conv3x3([[img, 0]], L.conv2d_tf1);
    const As = [A], Bs = [B];
    const stages = restore ? 3 : 6;
    for (let i = 1; i <= stages; i++) {
      const ins = [pos(A), pos(B), neg(A), neg(B)];
      A = conv3x3(ins, L[`conv2d_${i}_tf`]);
      B = conv3x3(ins, L[`conv2d_${i}_tf1`]);
      As.push(A);
      Bs.push(B);
    }
    if (restore) {
      residual = conv3x3([pos(A), pos(B), neg(A), neg(B)], L.conv2d_out_tf);
    } else {
      const ins = [];
      for (let i = 0; i < As.length; i++) ins.push(pos(As[i]), pos(Bs[i]), neg(As[i]), neg(Bs[i]));
      residual = ['conv2d_last_tf', 'conv2d_last_tf1', 'conv2d_last_tf2'].map((k) => conv1x1(ins, L[k]));
    }
  } else {
    const stages = size === 's' ? 2 : 6;
    const cs = [conv3x3([[img, 0]], L.conv2d_tf)];
    for (let i = 1; i <= stages; i++) {
      const c = cs[cs.length - 1];
      cs.push(conv3x3([pos(c), neg(c)], L[`conv2d_${i}_tf`]));
    }
    const last = cs[cs.length - 1];
    const all = [];
    for (const c of cs) all.push(pos(c), neg(c));
    if (restore) {
      residual = size === 's' ? conv3x3([pos(last), neg(last)], L.conv2d_out_tf) : conv1x1(all, L.conv2d_out_tf);
    } else if (size === 's') {
      const r = conv3x3([pos(last), neg(last)], L.conv2d_last_tf);
      residual = [r, r, r];
    } else {
      residual = ['conv2d_7_tf', 'conv2d_7_tf1', 'conv2d_7_tf2'].map((k) => conv1x1(all, L[k]));
    }
  }
  if (restore) {
    const out = buffer(img.w, img.h);
    for (let i = 0; i < out.v.length; i++) out.v[i] = img.v[i] + residual.v[i];
    for (let p = 3; p < out.v.length; p += 4) out.v[p] = 1;  // alpha stays opaque
    return out;
  }
  const out = bilinear2x(img);
  const W = out.w;
  for (let Y = 0; Y < out.h; Y++)
    for (let X = 0; X < W; X++) {
      const sub = (X % 2) + 2 * (Y % 2);
      const src = ((Y >> 1) * img.w + (X >> 1)) * 4 + sub;
      for (let c = 0; c < 3; c++) out.v[(Y * W + X) * 4 + c] += residual[c].v[src];
      out.v[(Y * W + X) * 4 + 3] = 1;
    }
  return out;
}

// Runs a chain of weight files on an RGB tensor (CHW, values 0..1); returns an RGB tensor.
function runChain(files, rgb) {
  let img = buffer(rgb.w, rgb.h);
  for (let p = 0; p < rgb.w * rgb.h; p++) {
    for (let c = 0; c < 3; c++) img.v[p * 4 + c] = rgb.data[c * rgb.w * rgb.h + p];
    img.v[p * 4 + 3] = 1;
  }
  for (const f of files) img = runNet(JSON.parse(fs.readFileSync(f, 'utf8')), img);
  const out = { c: 3, w: img.w, h: img.h, data: new Float64Array(3 * img.w * img.h) };
  for (let p = 0; p < img.w * img.h; p++)
    for (let c = 0; c < 3; c++) out.data[c * img.w * img.h + p] = img.v[p * 4 + c];
  return out;
}

module.exports = { runChain };
