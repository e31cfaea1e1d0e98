// Small picture and tensor file helpers shared by the reference scripts.
//
// Raw float pictures use the engine's --raw layout: 8 bytes "QIRORAW\0", uint32 width, height,
// channels (3) and 0, then float32 values, row by row, channels interleaved (HWC), little-endian.
'use strict';
const fs = require('fs');

// A picture as planes of doubles: { w, h, c, data: Float64Array in CHW order }.
function makeTensor(c, h, w) {
  return { c, h, w, data: new Float64Array(c * h * w) };
}

// Reads a binary PPM (P6, maxval 255) into an 8-bit RGB tensor (values 0..255).
function readPpm(path) {
  const buf = fs.readFileSync(path);
  let pos = 0;
  const tokens = [];
  while (tokens.length < 4) {
    while (pos < buf.length && /\s/.test(String.fromCharCode(buf[pos]))) pos++;
    if (buf[pos] === 0x23) {  // comment to end of line
      while (pos < buf.length && buf[pos] !== 0x0a) pos++;
      continue;
    }
    let start = pos;
    while (pos < buf.length && !/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    tokens.push(buf.toString('latin1', start, pos));
  }
  pos++;  // the single blank after maxval
  const [magic, ws, hs, maxs] = tokens;
  const w = Number(ws), h = Number(hs);
  if (magic !== 'P6' || maxs !== '255' || !(w > 0 && h > 0 && w <= 4096 && h <= 4096))
    throw new Error(`${path}: not an 8-bit binary PPM of sensible size`);
  if (buf.length - pos < w * h * 3) throw new Error(`${path}: truncated`);
  const t = makeTensor(3, h, w);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++)
      for (let c = 0; c < 3; c++) t.data[(c * h + y) * w + x] = buf[pos + (y * w + x) * 3 + c];
  return t;
}

function writeRaw(path, t) {
  if (t.c !== 3) throw new Error('raw pictures have 3 channels');
  const header = Buffer.alloc(24);
  header.write('QIRORAW\0', 0, 'latin1');
  header.writeUInt32LE(t.w, 8);
  header.writeUInt32LE(t.h, 12);
  header.writeUInt32LE(3, 16);
  header.writeUInt32LE(0, 20);
  const body = Buffer.alloc(t.w * t.h * 3 * 4);
  for (let y = 0; y < t.h; y++)
    for (let x = 0; x < t.w; x++)
      for (let c = 0; c < 3; c++)
        body.writeFloatLE(t.data[(c * t.h + y) * t.w + x], ((y * t.w + x) * 3 + c) * 4);
  const tmp = `${path}.tmp${process.pid}`;
  fs.writeFileSync(tmp, Buffer.concat([header, body]));
  fs.renameSync(tmp, path);
}

// Parses command-line options of the form --key value (repeatable keys collect into arrays).
function parseArgs(argv, repeatable = []) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) throw new Error(`bad argument '${argv[i]}'`);
    const key = argv[i].slice(2), value = argv[++i];
    if (repeatable.includes(key)) (out[key] = out[key] || []).push(value);
    else out[key] = value;
  }
  return out;
}

module.exports = { makeTensor, readPpm, writeRaw, parseArgs };
