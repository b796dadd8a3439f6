// The exported operations of kefExports_bench, timed on the WebAssembly
// module from Node, for bench/compare.
//
//   node --no-experimental-fetch bench/wasm/exports_node.js path/to/quorvex.js [REPEATS] [OP...]
//
// With OPs named, only those operations run.
// Uses only the module's own exports (allocate_js_array, jsdel_array, the
// operations) and its ccall. Prints one JSON object a line: {"op",
// "seconds" (best of REPEATS after one warm-up call), "native" (the
// matching kefExports_bench benchmark)}.
'use strict';
const fs = require('fs');
const path = require('path');

const SIDE = 256;
const IMAGE_MAGIC = 20003;
const MATRIX_MAGIC = 20002;
const FLOAT_CODE = 16;

// bench/kefBenchInputs.h: 10 degrees about z, 5 about x, scale 1.02, about
// the centre; rounded to float as the library holds it.
function affineMatrix(side) {
  const a = (10 * Math.PI) / 180, b = (5 * Math.PI) / 180, s = 1.02, c = 0.5 * (side - 1);
  const rz = [[Math.cos(a), -Math.sin(a), 0], [Math.sin(a), Math.cos(a), 0], [0, 0, 1]];
  const rx = [[1, 0, 0], [0, Math.cos(b), -Math.sin(b)], [0, Math.sin(b), Math.cos(b)]];
  const m = new Float32Array(16);
  for (let r = 0; r < 3; r++) {
    let t = c;
    for (let k = 0; k < 3; k++) {
      let v = 0;
      for (let j = 0; j < 3; j++) v += rz[r][j] * rx[j][k];
      m[4 * r + k] = s * v;
      t -= s * v * c;
    }
    m[4 * r + 3] = t;
  }
  m[15] = 1;
  return m;
}

function imageBlock(M, side) {
  const n = side * side * side;
  const p = M._allocate_js_array(56 + 4 * n);
  if (!p) throw new Error('allocate_js_array failed');
  const view = new DataView(M.HEAPU8.buffer, p, 56 + 4 * n);
  [IMAGE_MAGIC, FLOAT_CODE, 40, 4 * n, side, side, side, 1, 1].forEach((v, i) => view.setInt32(4 * i, v, true));
  for (let i = 0; i < 5; i++) view.setFloat32(36 + 4 * i, 1, true);
  const voxels = new Float32Array(M.HEAPU8.buffer, p + 56, n);
  for (let z = 0, i = 0; z < side; z++)
    for (let y = 0; y < side; y++)
      for (let x = 0; x < side; x++, i++) voxels[i] = (x * 7 + y * 13 + z * 29) % 251;
  return p;
}

function matrixBlock(M, side) {
  const p = M._allocate_js_array(88);
  const view = new DataView(M.HEAPU8.buffer, p, 88);
  [MATRIX_MAGIC, 16, 8, 64, 4, 4].forEach((v, i) => view.setInt32(4 * i, v, true));
  affineMatrix(side).forEach((v, i) => view.setFloat32(24 + 4 * i, v, true));
  return p;
}

async function main() {
  const modulePath = path.resolve(process.argv[2]);
  const repeats = Number(process.argv[3] || 3);
  const factory = require(modulePath);
  const M = await factory({
    wasmBinary: fs.readFileSync(modulePath.replace(/\.js$/, '.wasm')),
    print: (t) => process.stderr.write(t + '\n'),
    printErr: (t) => process.stderr.write(t + '\n'),
  });
  const call = (name, blocks, json) =>
    M.ccall(name, 'number', blocks.map(() => 'number').concat(['string', 'number']), blocks.concat([json, 0]));

  const image = imageBlock(M, SIDE);
  const matrix = matrixBlock(M, SIDE);
  const tiny = imageBlock(M, 8);
  const tinyMatrix = matrixBlock(M, 8);
  const ops = [
    ['reslice_nearest', 'BM_Export_ResliceNearest', () => call('resliceImageWASM', [image, matrix], '{"interpolation": 0}')],
    ['reslice_linear', 'BM_Export_ResliceLinear', () => call('resliceImageWASM', [image, matrix], '{"interpolation": 1}')],
    ['reslice_cubic', 'BM_Export_ResliceCubic', () => call('resliceImageWASM', [image, matrix], '{"interpolation": 3}')],
    ['resample_linear', 'BM_Export_ResampleLinear', () => call('resampleImageWASM', [image], '{"spacing": 1.5, "interpolation": 1}')],
    ['smooth_sigma1', 'BM_Export_SmoothSigma1', () => call('gaussianSmoothImageWASM', [image], '{"sigma": 1}')],
    ['smooth_sigma2', 'BM_Export_SmoothSigma2', () => call('gaussianSmoothImageWASM', [image], '{"sigma": 2}')],
    ['smooth_sigma3', 'BM_Export_SmoothSigma3', () => call('gaussianSmoothImageWASM', [image], '{"sigma": 3}')],
    ['gradient_sigma2', 'BM_Export_GradientSigma2', () => call('gradientImageWASM', [image], '{"sigmas": 2}')],
    ['normalize', 'BM_Export_Normalize', () => call('normalizeImageWASM', [image], '{"perlow": 0.01, "perhigh": 0.99, "outmaxvalue": 1024}')],
    ['median_normalize', 'BM_Export_MedianNormalize', () => M.ccall('medianNormalizeImageWASM', 'number', ['number', 'number'], [image, 0])],
    ['shift_scale_uchar', 'BM_Export_ShiftScaleToUchar', () => call('shiftScaleImageWASM', [image], '{"shift": 2.5, "scale": 0.75, "datatype": "uchar"}')],
    ['project_surface', 'BM_Export_ProjectSurface', () => call('projectImageWASM', [image, 0], '{}')],
    ['project_mip', 'BM_Export_ProjectMip', () => call('projectImageWASM', [image, 0], '{"domip": true}')],
    ['tiny_reslice', 'BM_ResliceExportTiny', () => call('resliceImageWASM', [tiny, tinyMatrix], '{"interpolation": 1}'), 2000],
  ];
  const chosen = process.argv.slice(4);
  for (const [op, native, f, calls = 1] of ops) {
    if (chosen.length && !chosen.includes(op)) continue;
    const once = () => {
      const result = f();
      if (!result) throw new Error(op + ': the exported call returned null');
      M._jsdel_array(result);
    };
    once();
    let best = Infinity;
    for (let r = 0; r < repeats; r++) {
      const start = process.hrtime.bigint();
      for (let c = 0; c < calls; c++) once();
      best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9 / calls);
    }
    console.log(JSON.stringify({ op, seconds: best, native }));
  }
  M._jsdel_array(image);
  M._jsdel_array(matrix);
  M._jsdel_array(tiny);
  M._jsdel_array(tinyMatrix);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
