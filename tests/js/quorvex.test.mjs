// The JavaScript loader (js/quorvex.mjs) against the WebAssembly build:
// blocks written from typed arrays are what the library reads, results read
// back carry their header and data, and everything can be freed again.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';

import { ELEMENT_TYPES, MAGIC, loadQuorvex } from '../../js/quorvex.mjs';
import { listingEmpty, loadCaptured, wasmDir } from './support.mjs';

const { q, capture } = await loadCaptured();
const identity = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
const registryIsEmpty = () => assert.equal(capture(() => q.call('print_memory')).out, listingEmpty);

test('every export of the library is callable by its plain name', () => {
  for (const name of ['allocate_js_array', 'jsdel_array', 'print_memory', 'delete_all_memory',
    'set_debug_memory_mode', 'set_large_memory_mode', 'getImageMagicCode'])
    assert.equal(typeof q.exports[name], 'function', name);
  assert.equal(q.call('getImageMagicCode'), MAGIC.image);
  assert.equal(q.has('noSuchOperationWASM'), false);
  assert.throws(() => q.call('noSuchOperationWASM'), /no export noSuchOperationWASM/);
});

test('a host may hand over the factory and the module bytes, as a page does', async () => {
  const factory = createRequire(import.meta.url)(path.join(wasmDir, 'quorvex.js'));
  const own = await loadQuorvex({ factory, wasmBinary: readFileSync(path.join(wasmDir, 'quorvex.wasm')) });
  assert.equal(own.call('getMatrixMagicCode'), MAGIC.matrix);
  assert.deepEqual(Object.keys(own.exports), Object.keys(q.exports));
});

test('images of every element type keep header and voxels', async (t) => {
  for (const type of ELEMENT_TYPES) {
    await t.test(type.name, () => {
      const data = type.array.from({ length: 12 }, (_, i) => (i * 7) % 11);
      const p = q.writeImage(data, { dimensions: [3, 2, 2], spacing: [0.5, 1, 2.5] });
      const bytes = q.readBytes(p);
      const view = new DataView(bytes.buffer);
      assert.deepEqual([0, 4, 8, 12].map((o) => view.getInt32(o, true)), [MAGIC.image, type.code, 40, 12 * type.size]);
      assert.equal(bytes.length, 16 + 40 + 12 * type.size);
      const block = q.readBlock(p);
      assert.deepEqual(block.dimensions, [3, 2, 2, 1, 1]);
      assert.deepEqual(block.spacing, [0.5, 1, 2.5, 1, 1]);
      assert.ok(block.data instanceof type.array);
      assert.deepEqual(Array.from(block.data), Array.from(data));
      q.free(p);
      registryIsEmpty();
    });
  }
});

test('matrices are row-major with rows and columns; vectors have no specific header', () => {
  const m = q.writeMatrix(new Float64Array([1, 2, 3, 4, 5, 6]), 2, 3);
  const v = q.writeVector(new Int16Array([-3, 9]));
  const matrix = q.readBlock(m), vector = q.readBlock(v);
  assert.deepEqual([matrix.magic, matrix.typeCode, matrix.headerBytes, matrix.rows, matrix.cols],
    [MAGIC.matrix, 64, 8, 2, 3]);
  assert.deepEqual(Array.from(matrix.data), [1, 2, 3, 4, 5, 6]);
  assert.deepEqual([vector.magic, vector.typeCode, vector.headerBytes, vector.dataBytes], [MAGIC.vector, 4, 0, 4]);
  assert.deepEqual(Array.from(vector.data), [-3, 9]);
  q.free(m, v, 0);
  registryIsEmpty();
});

test('geometry that does not fit the data is refused before anything is allocated', () => {
  assert.throws(() => q.writeImage(new Float32Array(5), { dimensions: [2, 2] }), RangeError);
  assert.throws(() => q.writeImage(new Float32Array(4), { dimensions: [2, 2, 1, 1, 1, 1] }), RangeError);
  assert.throws(() => q.writeMatrix(new Float32Array(5), 2, 3), RangeError);
  assert.throws(() => q.writeVector([1, 2, 3]), TypeError);
  assert.throws(() => q.allocate(-1), RangeError);
  registryIsEmpty();
});

test('blocks beyond the initial memory survive its growth', () => {
  const n = 12 * 1024 * 1024;  // 48 MB of floats, three times the initial memory
  const data = new Float32Array(n);
  data[0] = 1.5;
  data[n - 1] = -2.25;
  const p = q.writeImage(data, { dimensions: [1024, 1024, 12] });
  const back = q.readBlock(p);
  assert.equal(back.data.length, n);
  assert.deepEqual([back.data[0], back.data[n - 1]], [1.5, -2.25]);
  q.free(p);
  registryIsEmpty();
});

test('an operation called through the loader', { skip: !q.has('resliceImageWASM') && 'no reslice yet' }, async (t) => {
  const voxels = Float32Array.from({ length: 24 }, (_, i) => i / 4 - 2);
  const image = q.writeImage(voxels, { dimensions: [4, 3, 2], spacing: [1, 1, 1] });
  const matrix = q.writeMatrix(identity, 4, 4);

  await t.test('returns its result block, texts passed as strings', () => {
    const r = capture(() => q.call('resliceImageWASM', image, matrix, '{"datatype": "int16"}', 0));
    assert.deepEqual([r.out, r.err], ['', '']);
    const block = q.readBlock(r.result);
    assert.equal(block.typeCode, 4);
    assert.deepEqual(Array.from(block.data), Array.from(voxels, (v) => Math.trunc(v) + 0));
    q.free(r.result);
  });

  await t.test('large-memory mode marks the result, which still reads back', () => {
    q.call('set_large_memory_mode', 1);
    const p = q.call('resliceImageWASM', image, matrix, '{}', 0);
    q.call('set_large_memory_mode', 0);
    const block = q.readBlock(p);
    assert.equal(block.dataBytes, -4);
    assert.deepEqual(Array.from(block.data), Array.from(voxels));
    q.free(p);
  });

  await t.test('a failed call returns null and says why on standard error', () => {
    const r = capture(() => q.call('resliceImageWASM', matrix, matrix, '{}', 0));
    assert.equal(r.result, 0);
    assert.equal(q.readBlock(r.result), null);
    assert.equal(r.err, 'Invalid magic code 20003vs 20002\n');
  });

  q.free(image, matrix);
  registryIsEmpty();
});
