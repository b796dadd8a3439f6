// quorvex for JavaScript hosts: loads the WebAssembly module (quorvex.js +
// quorvex.wasm, which the build puts beside this file) and moves serialized
// blocks between typed arrays and the module's memory. It adds no operation
// of its own: every operation is one of the library's exports.
//
//   import { loadQuorvex } from './quorvex.mjs';
//   const q = await loadQuorvex();
//   const image = q.writeImage(new Float32Array(64), { dimensions: [4, 4, 4], spacing: [1, 1, 1] });
//   const matrix = q.writeMatrix(new Float32Array([1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]), 4, 4);
//   const result = q.call('resliceImageWASM', image, matrix, '{"interpolation": 3}', 0);
//   const { dimensions, spacing, data } = q.readBlock(result);   // null when the call failed
//   q.free(image, matrix, result);
//
// Block layout: four little-endian int32 (magic code, data-type code,
// specific-header size H, data byte count D), H header bytes, D data bytes.
// A vector has no specific header, a matrix int32 rows and columns, an image
// int32 dimensions[5] and float32 spacing[5]. Voxels run x fastest, then y,
// z, frame, component; matrices are row-major.

export const MAGIC = Object.freeze({
  vector: 20001, matrix: 20002, image: 20003, grid: 20004, combo: 20005, collection: 20006,
});

// The eight element types by data-type code, with their typed arrays.
export const ELEMENT_TYPES = Object.freeze([
  { code: 64, name: 'double', size: 8, array: Float64Array },
  { code: 16, name: 'float', size: 4, array: Float32Array },
  { code: 8, name: 'int32', size: 4, array: Int32Array },
  { code: 768, name: 'uint32', size: 4, array: Uint32Array },
  { code: 4, name: 'int16', size: 2, array: Int16Array },
  { code: 512, name: 'uint16', size: 2, array: Uint16Array },
  { code: 256, name: 'int8', size: 1, array: Int8Array },
  { code: 2, name: 'uint8', size: 1, array: Uint8Array },
]);

export function elementTypeOfCode(code) {
  return ELEMENT_TYPES.find((t) => t.code === code) ?? null;
}

export function elementTypeOfArray(data) {
  if (data instanceof Uint8ClampedArray) return elementTypeOfCode(2);
  const t = ELEMENT_TYPES.find((e) => data instanceof e.array);
  if (!t) throw new TypeError('data must be one of the eight typed arrays (Float64Array ... Uint8Array)');
  return t;
}

function fivefold(values, fill, what) {
  const out = new Array(5).fill(fill);
  (values ?? []).forEach((v, i) => {
    if (i >= 5) throw new RangeError(`${what} has at most five entries`);
    out[i] = v;
  });
  return out;
}

function header(magic, type, headerBytes, dataBytes) {
  const bytes = new Uint8Array(16 + headerBytes + dataBytes);
  const view = new DataView(bytes.buffer);
  view.setInt32(0, magic, true);
  view.setInt32(4, type.code, true);
  view.setInt32(8, headerBytes, true);
  view.setInt32(12, dataBytes, true);
  return { bytes, view };
}

function putData(bytes, offset, data) {
  bytes.set(new Uint8Array(data.buffer, data.byteOffset, data.byteLength), offset);
}

// Block bytes of an image: the typed array holds the voxels, geometry.dimensions
// up to five counts (missing ones are 1) and geometry.spacing up to five
// spacings (missing ones are 1).
export function encodeImage(data, { dimensions, spacing } = {}) {
  const type = elementTypeOfArray(data);
  const dims = fivefold(dimensions, 1, 'dimensions');
  const space = fivefold(spacing, 1, 'spacing');
  if (!dims.every((d) => Number.isInteger(d) && d >= 0 && d <= 0x7fffffff))
    throw new RangeError('dimensions must be counts');
  const count = dims.reduce((a, b) => a * b, 1);
  if (count !== data.length) throw new RangeError(`${data.length} voxels for dimensions ${dims.join('x')}`);
  const { bytes, view } = header(MAGIC.image, type, 40, data.byteLength);
  dims.forEach((d, i) => view.setInt32(16 + 4 * i, d, true));
  space.forEach((s, i) => view.setFloat32(36 + 4 * i, s, true));
  putData(bytes, 56, data);
  return bytes;
}

export function encodeMatrix(data, rows, cols) {
  const type = elementTypeOfArray(data);
  if (!Number.isInteger(rows) || !Number.isInteger(cols) || rows < 0 || cols < 0 || rows * cols !== data.length)
    throw new RangeError(`${data.length} elements for a ${rows} x ${cols} matrix`);
  const { bytes, view } = header(MAGIC.matrix, type, 8, data.byteLength);
  view.setInt32(16, rows, true);
  view.setInt32(20, cols, true);
  putData(bytes, 24, data);
  return bytes;
}

export function encodeVector(data) {
  const type = elementTypeOfArray(data);
  const { bytes } = header(MAGIC.vector, type, 0, data.byteLength);
  putData(bytes, 16, data);
  return bytes;
}

// Byte size of a block from its header, or -1 when the header cannot be
// read. A negative D (minus the element size) marks a large block whose size
// follows from the rows and columns or the dimensions.
export function blockByteSize(view, at = 0) {
  const magic = view.getInt32(at, true), code = view.getInt32(at + 4, true);
  const headerBytes = view.getInt32(at + 8, true), dataBytes = view.getInt32(at + 12, true);
  if (headerBytes < 0) return -1;
  if (dataBytes >= 0) return 16 + headerBytes + dataBytes;
  const type = elementTypeOfCode(code);
  if (!type || dataBytes !== -type.size) return -1;
  let count = -1;
  if (magic === MAGIC.matrix && headerBytes >= 8) count = view.getInt32(at + 16, true) * view.getInt32(at + 20, true);
  if (magic === MAGIC.image && headerBytes >= 20) {
    count = 1;
    for (let i = 0; i < 5; i++) count *= view.getInt32(at + 16 + 4 * i, true);
  }
  return count < 0 ? -1 : 16 + headerBytes + count * type.size;
}

// The fields of a block and a copy of its data: a typed array of the
// element type for vectors, matrices and images, the raw bytes otherwise.
export function decodeBlock(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const block = {
    magic: view.getInt32(0, true),
    typeCode: view.getInt32(4, true),
    headerBytes: view.getInt32(8, true),
    dataBytes: view.getInt32(12, true),
  };
  const size = blockByteSize(view);
  if (size < 0 || size > bytes.byteLength) throw new RangeError('unreadable block header');
  const start = 16 + block.headerBytes;
  if (block.magic === MAGIC.matrix) {
    block.rows = view.getInt32(16, true);
    block.cols = view.getInt32(20, true);
  } else if (block.magic === MAGIC.image) {
    block.dimensions = [0, 1, 2, 3, 4].map((i) => view.getInt32(16 + 4 * i, true));
    block.spacing = [0, 1, 2, 3, 4].map((i) => view.getFloat32(36 + 4 * i, true));
  }
  const type = elementTypeOfCode(block.typeCode);
  const simple = block.magic === MAGIC.vector || block.magic === MAGIC.matrix || block.magic === MAGIC.image;
  const raw = bytes.slice(start, size);  // a copy, aligned for any typed array
  block.data = simple && type ? new type.array(raw.buffer) : raw;
  return block;
}

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

// Loads the module. In Node the module files are found beside this file
// unless options.modulePath (quorvex.js) and options.wasmPath say otherwise;
// in a browser, load quorvex.js with a script tag first (it defines
// createQuorvexModule) or pass its factory as options.factory.
// options.print and options.printErr receive the library's output lines.
export async function loadQuorvex(options = {}) {
  const settings = {};
  if (options.print) settings.print = options.print;
  if (options.printErr) settings.printErr = options.printErr;
  if (options.locateFile) settings.locateFile = options.locateFile;
  let factory = options.factory;
  if (!factory && isNode) {
    const { createRequire } = await import('node:module');
    const { readFileSync } = await import('node:fs');
    const { fileURLToPath } = await import('node:url');
    const asPath = (p) => (p instanceof URL ? fileURLToPath(p) : p);
    const modulePath = asPath(options.modulePath ?? new URL('./quorvex.js', import.meta.url));
    factory = createRequire(import.meta.url)(modulePath);
    // emscripten 3.1.6 would fetch() a local path under Node 18+ and fail.
    const wasmPath = asPath(options.wasmPath ?? modulePath.replace(/\.js$/, '.wasm'));
    settings.wasmBinary = options.wasmBinary ?? readFileSync(wasmPath);
  }
  factory ??= globalThis.createQuorvexModule;
  if (typeof factory !== 'function') throw new Error('quorvex.js is not loaded: pass options.factory');
  if (options.wasmBinary) settings.wasmBinary = options.wasmBinary;
  return new Quorvex(await factory(settings));
}

export class Quorvex {
  constructor(module) {
    this.module = module;
    // Every function the library exports, by its plain name.
    this.exports = Object.freeze(Object.fromEntries(
      (module.exportNames ?? []).map((name) => [name, module['_' + name]])));
  }

  has(name) {
    return typeof this.exports[name] === 'function';
  }

  get heap() {
    return this.module.HEAPU8;  // renewed whenever the memory grows
  }

  // Calls an export. Numbers pass as they are (pointers are numbers, 0 is
  // null), null and undefined become 0, strings become NUL-terminated UTF-8
  // texts that live for the call. Returns what the export returns.
  call(name, ...args) {
    const fn = this.exports[name];
    if (typeof fn !== 'function') throw new Error(`quorvex has no export ${name}`);
    const texts = [];
    try {
      const raw = args.map((a) => {
        if (a === null || a === undefined) return 0;
        if (typeof a !== 'string') return a;
        const size = this.module.lengthBytesUTF8(a) + 1;
        const p = this.module._malloc(size);
        if (!p) throw new Error('no memory for a text argument');
        texts.push(p);
        this.module.stringToUTF8(a, p, size);
        return p;
      });
      return fn(...raw);
    } finally {
      texts.forEach((p) => this.module._free(p));
    }
  }

  // A registered block of `size` bytes from allocate_js_array.
  allocate(size) {
    const p = this.exports.allocate_js_array(size);
    if (!p) throw new RangeError(`allocate_js_array(${size}) failed`);
    return p >>> 0;
  }

  // Copies bytes into a new block; returns its address.
  writeBytes(bytes) {
    const p = this.allocate(bytes.byteLength);
    this.heap.set(bytes, p);
    return p;
  }

  writeImage(data, geometry) {
    return this.writeBytes(encodeImage(data, geometry));
  }

  writeMatrix(data, rows, cols) {
    return this.writeBytes(encodeMatrix(data, rows, cols));
  }

  writeVector(data) {
    return this.writeBytes(encodeVector(data));
  }

  // Whole byte size of the block at p, from its header.
  blockSize(p) {
    return blockByteSize(new DataView(this.heap.buffer), p >>> 0);
  }

  // A copy of the whole block at p, or null for the null address.
  readBytes(p) {
    if (!p) return null;
    const size = this.blockSize(p);
    if (size < 16) throw new RangeError('unreadable block header');
    return this.heap.slice(p >>> 0, (p >>> 0) + size);
  }

  // The block at p decoded (see decodeBlock), or null for the null address.
  readBlock(p) {
    const bytes = this.readBytes(p);
    return bytes === null ? null : decodeBlock(bytes);
  }

  // A file of the module's own file system as text, or null when there is
  // none. After redirect_stdout(name) the library's standard output goes to
  // that file there (not to options.print, and not to the host's disk):
  //   q.call('redirect_stdout', 'run.log'); ...; const log = q.readFile('run.log');
  readFile(path) {
    try {
      return this.module.FS.readFile(path, { encoding: 'utf8' });
    } catch {
      return null;
    }
  }

  // Frees blocks through jsdel_array; null addresses are skipped.
  free(...blocks) {
    blocks.forEach((p) => {
      if (p) this.exports.jsdel_array(p);
    });
  }
}
