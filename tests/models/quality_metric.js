// PSNR and SSIM of a picture against a reference, for tests/models/quality_table.sh.
// Usage: node quality_metric.js RESULT.ppm REFERENCE.ppm
//   Both are 8-bit binary PPMs of the same size (the caller has already cut off the border it
//   ignores). Prints "PSNR SSIM" on one line.
// PSNR: over the R, G and B values together, 10*log10(255^2 / MSE); 99.99 for identical pictures.
// SSIM: Wang, Bovik, Sheikh and Simoncelli (2004) as usually computed: an 11x11 Gaussian window of
//   sigma 1.5, K1 = 0.01, K2 = 0.03, L = 255, on each of R, G and B separately, averaged over every
//   window that lies wholly inside the picture and over the three channels. (ImageMagick 6.9.11 in
//   Debian 12 has no SSIM metric.)
'use strict';
const { readPpm } = require('./raw_image.js');

const RADIUS = 5;
const SIGMA = 1.5;

function gaussianKernel() {
  const k = [];
  let sum = 0;
  for (let i = -RADIUS; i <= RADIUS; i++) {
    const v = Math.exp(-(i * i) / (2 * SIGMA * SIGMA));
    k.push(v);
    sum += v;
  }
  return k.map((v) => v / sum);
}

// Weighted window means of the plane p over every wholly-inside window: (w - 2R) x (h - 2R) values.
function windowMeans(p, w, h, k) {
  const ow = w - 2 * RADIUS, oh = h - 2 * RADIUS;
  const rows = new Float64Array(ow * h);  // horizontal pass
  for (let y = 0; y < h; y++)
    for (let x = 0; x < ow; x++) {
      let s = 0;
      for (let i = 0; i <= 2 * RADIUS; i++) s += k[i] * p[y * w + x + i];
      rows[y * ow + x] = s;
    }
  const out = new Float64Array(ow * oh);  // vertical pass
  for (let y = 0; y < oh; y++)
    for (let x = 0; x < ow; x++) {
      let s = 0;
      for (let i = 0; i <= 2 * RADIUS; i++) s += k[i] * rows[(y + i) * ow + x];
      out[y * ow + x] = s;
    }
  return out;
}

function ssimPlane(a, b, w, h, k) {
  const n = w * h;
  const aa = new Float64Array(n), bb = new Float64Array(n), ab = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    aa[i] = a[i] * a[i];
    bb[i] = b[i] * b[i];
    ab[i] = a[i] * b[i];
  }
  const ma = windowMeans(a, w, h, k), mb = windowMeans(b, w, h, k);
  const maa = windowMeans(aa, w, h, k), mbb = windowMeans(bb, w, h, k), mab = windowMeans(ab, w, h, k);
  const c1 = (0.01 * 255) ** 2, c2 = (0.03 * 255) ** 2;
  let sum = 0;
  for (let i = 0; i < ma.length; i++) {
    const va = maa[i] - ma[i] * ma[i], vb = mbb[i] - mb[i] * mb[i], cov = mab[i] - ma[i] * mb[i];
    sum += ((2 * ma[i] * mb[i] + c1) * (2 * cov + c2)) /
           ((ma[i] * ma[i] + mb[i] * mb[i] + c1) * (va + vb + c2));
  }
  return sum / ma.length;
}

function main() {
  const [resultPath, referencePath] = process.argv.slice(2);
  if (!resultPath || !referencePath) {
    console.error('usage: node quality_metric.js RESULT.ppm REFERENCE.ppm');
    process.exit(2);
  }
  const a = readPpm(resultPath), b = readPpm(referencePath);
  if (a.w !== b.w || a.h !== b.h) {
    console.error(`sizes differ: ${a.w}x${a.h} and ${b.w}x${b.h}`);
    process.exit(1);
  }
  if (a.w <= 2 * RADIUS || a.h <= 2 * RADIUS) {
    console.error('picture smaller than the SSIM window');
    process.exit(1);
  }
  const plane = a.w * a.h;
  let se = 0;
  for (let i = 0; i < a.data.length; i++) se += (a.data[i] - b.data[i]) ** 2;
  const mse = se / a.data.length;
  const psnr = mse === 0 ? 99.99 : 10 * Math.log10((255 * 255) / mse);
  const k = gaussianKernel();
  let ssim = 0;
  for (let c = 0; c < 3; c++)
    ssim += ssimPlane(a.data.subarray(c * plane, (c + 1) * plane), b.data.subarray(c * plane, (c + 1) * plane),
                      a.w, a.h, k);
  console.log(`${psnr.toFixed(4)} ${(ssim / 3).toFixed(5)}`);
}

main();
