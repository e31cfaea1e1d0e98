#!/usr/bin/env node
// Produces reference float outputs for the engine's agreement checks.
//
//   node reference.js --recipe R.recipe --packages DIR --published DIR --in in.ppm --out ref.raw
//       runs the networks a recipe names without the converter: the independent Anime4K forward
//       pass (anime4k_reference.js) for Anime4K weight files, the independent float64 evaluator of
//       the published text-param files (published_eval.js) for `net` steps; floats pass unclamped
//       between chained networks.
//   node reference.js --param M.param --bin M.bin --in in.ppm --out out.raw
//       evaluates a converted engine model file in plain float64 (the fixed-grid ops only).
//
// Outputs are raw float pictures (see raw_image.js) in the model's range units.
'use strict';
const fs = require('fs');
const path = require('path');
const { readPpm, writeRaw, parseArgs } = require('./raw_image');

function parseRecipe(file) {
  const { parseNetStep } = require('./published_eval');
  const steps = [];
  fs.readFileSync(file, 'utf8').split('\n').forEach((raw, i) => {
    const tok = raw.trim().split(/\s+/);
    if (tok[0] === 'anime4k') steps.push({ kind: 'anime4k', path: tok[1] });
    else if (tok[0] === 'net') steps.push({ kind: 'net', ...parseNetStep(tok, `${file}:${i + 1}`) });
  });
  return steps;
}

// Feeds 8-bit values as the runtimes do: times float32(1/255) (every network takes range 1).
function toRange(img) {
  const inv = Math.fround(1 / 255);
  return { ...img, data: img.data.map((v) => Math.fround(v * inv)) };
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const input = readPpm(args.in);
  let out;
  if (args.recipe) {
    const steps = parseRecipe(args.recipe);
    const { runChain } = require('./anime4k_reference');
    const { loadNetwork, runStep } = require('./published_eval');
    out = toRange(input);
    for (let i = 0; i < steps.length; ) {
      if (steps[i].kind === 'net') {
        out = runStep(steps[i], loadNetwork(path.join(args.published, steps[i].path)), out).out;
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
    out = run(model, toRange(input));
  }
  writeRaw(args.out, out);
}

try {
  main();
} catch (e) {
  console.error(`reference: failed: ${e.message}`);
  process.exit(1);
}
