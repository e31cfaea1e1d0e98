#!/usr/bin/env node
// Produces reference float outputs for the engine's agreement checks.
//
//   node reference.js --recipe R.recipe --packages DIR --in in.ppm --out ref.raw
//       runs the networks a recipe names with their own runtimes: TensorFlow.js (cpu backend, with
//       the package's own layer classes) for the Keras networks, the independent Anime4K forward
//       pass for Anime4K weight files; floats pass unclamped between chained networks.
//   node reference.js --param M.param --bin M.bin --in in.ppm --out out.raw
//       evaluates a converted engine model file in plain float64.
//
// Outputs are raw float pictures (see raw_image.js) in the model's range units.
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');
const { readPpm, writeRaw, parseArgs } = require('./raw_image');

function parseRecipe(file) {
  const steps = [];
  let range = 1;
  for (const raw of fs.readFileSync(file, 'utf8').split('\n')) {
    const tok = raw.trim().split(/\s+/);
    if (!tok[0] || tok[0].startsWith('#') || tok[0] === 'model') continue;
    const keys = Object.fromEntries(tok.slice(2).map((t) => t.split('=')));
    if (tok[0] === 'esrgan') range = Number(keys.range);
    steps.push({ kind: tok[0], path: tok[1] });
  }
  return { steps, range };
}

// Feeds 8-bit values as the runtimes do: the value itself, or times float32(1/255) for range 1.
function toRange(img, range) {
  const inv = Math.fround(1 / 255);
  return { ...img, data: img.data.map((v) => (range === 1 ? Math.fround(v * inv) : v)) };
}

async function runKeras(packages, modelJson, img) {
  const req = createRequire(path.resolve(packages, 'package.json'));
  const tf = req('@tensorflow/tfjs');
  await tf.setBackend('cpu');
  // The package's own definition registers its custom layers (x*0.2 and pixel shuffle).
  const parts = modelJson.split('/');
  const scale = /^x(\d)$/.exec(parts[parts.length - 2])[1];
  const definition = req(`${parts[0]}/${parts[1]}/${scale}x`);
  if (typeof definition.setup === 'function') definition.setup(tf);
  const full = path.join(packages, modelJson);
  const doc = JSON.parse(fs.readFileSync(full, 'utf8'));
  const dir = path.dirname(full);
  const specs = [], chunks = [];
  for (const group of doc.weightsManifest) {
    for (const p of group.paths) chunks.push(fs.readFileSync(path.join(dir, p)));
    specs.push(...group.weights);
  }
  const all = Buffer.concat(chunks);
  const weightData = all.buffer.slice(all.byteOffset, all.byteOffset + all.length);
  const model = await tf.loadLayersModel(tf.io.fromMemory({ modelTopology: doc.modelTopology, weightSpecs: specs, weightData }));
  const hwc = new Float32Array(img.w * img.h * 3);
  for (let y = 0; y < img.h; y++)
    for (let x = 0; x < img.w; x++)
      for (let c = 0; c < 3; c++) hwc[(y * img.w + x) * 3 + c] = img.data[(c * img.h + y) * img.w + x];
  const y = model.predict(tf.tensor4d(hwc, [1, img.h, img.w, 3]));
  const [, H, W] = y.shape;
  const v = await y.data();
  const out = { c: 3, h: H, w: W, data: new Float64Array(3 * H * W) };
  for (let yy = 0; yy < H; yy++)
    for (let x = 0; x < W; x++)
      for (let c = 0; c < 3; c++) out.data[(c * H + yy) * W + x] = v[(yy * W + x) * 3 + c];
  return out;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const input = readPpm(args.in);
  let out;
  if (args.recipe) {
    const { steps, range } = parseRecipe(args.recipe);
    const { runChain } = require('./anime4k_reference');
    out = toRange(input, range);
    for (let i = 0; i < steps.length; ) {
      if (steps[i].kind === 'esrgan') {
        out = await runKeras(args.packages, steps[i].path, out);
        i++;
      } else {
        const files = [];
        for (; i < steps.length && steps[i].kind === 'anime4k'; i++) files.push(path.join(args.packages, steps[i].path));
        out = runChain(files, out);
      }
    }
  } else {
    const { parseModel, run } = require('./param_eval');
    const model = parseModel(args.param, args.bin);
    out = run(model, toRange(input, model.range));
  }
  writeRaw(args.out, out);
}

main().catch((e) => {
  console.error(`reference: failed: ${e.message}`);
  process.exit(1);
});
