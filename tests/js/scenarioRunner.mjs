// Runs host scenario cases (tests/host/SCENARIOS.md) against a loaded
// module. Nothing here needs Node: the same code runs the tables under Node
// (hostScenarios.test.mjs), in a page and in a Web Worker (tests/browser/).
// The caller hands over the tables and says where result bytes go.
import { ELEMENT_TYPES, blockByteSize, decodeBlock, encodeImage, encodeMatrix, encodeVector } from '../../js/quorvex.mjs';

const plus = '+'.repeat(31) + '\n';
export const listingHead = '\n' + plus + '+ Current Pointer Memory state \n' + plus;
export const listingEnd = plus + '\n';
export const listingEmpty = listingHead + 'P: No raw data\n' + listingEnd;

// A mismatch between what a case expects and what the library did.
export class ScenarioFailure extends Error {}

function fail(message) {
  throw new ScenarioFailure(message);
}
function equal(got, expected, message) {
  if (!Object.is(got, expected) && got !== expected)
    fail(`${message}: got ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`);
}
function ok(condition, message) {
  if (!condition) fail(message);
}
function sameBytes(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// The module with a sink that collects its standard output and error;
// `load` is loadQuorvex (or a wrapper that finds the module files).
export async function loadCaptured(load, options = {}) {
  const sink = { out: '', err: '' };
  const q = await load({
    ...options,
    print: (line) => { sink.out += line + '\n'; },
    printErr: (line) => { sink.err += line + '\n'; },
  });
  // Runs f and returns its result with what it printed.
  const capture = (f) => {
    sink.out = '';
    sink.err = '';
    const result = f();
    return { result, out: sink.out, err: sink.err };
  };
  return { q, capture };
}

const typeByName = (name) => {
  const t = ELEMENT_TYPES.find((e) => e.name === name);
  if (!t) throw new Error(`unknown voxel type "${name}"`);
  return t;
};

function substitute(value, from, to) {
  if (typeof value === 'string') return value.split(from).join(to);
  if (Array.isArray(value)) return value.map((v) => substitute(v, from, to));
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, substitute(v, from, to)]));
  return value;
}

// tables: [{ table: file name without .json, root: the parsed table }],
// in file-name order. Returns [{ id, body }], one per case and type.
export function expandCases(tables) {
  const cases = [];
  for (const { table, root } of tables) {
    for (const entry of root.cases) {
      const id = `${table}.${entry.name}`;
      const types = entry.types === 'all' ? ELEMENT_TYPES.map((t) => t.name) : entry.types ?? [];
      if (types.length === 0) {
        cases.push({ id, body: entry });
        continue;
      }
      for (const type of types) {
        let body = substitute(entry, '${type}', type);
        body = substitute(body, '${code}', String(typeByName(type).code));
        cases.push({ id: `${id}_${type}`, body });
      }
    }
  }
  return cases;
}

// Elements listed in "values", repeated to fill count (zeros when none),
// stored through the typed array of the element type.
function elements(desc, type, count) {
  const data = new type.array(count);
  const values = desc.values ?? [];
  if (values.length) for (let i = 0; i < count; i++) data[i] = values[i % values.length];
  return data;
}

// The bytes the host writes for a block desc, and how many it allocates.
function specBytes(desc) {
  let bytes;
  const five = (v, fill) => [0, 1, 2, 3, 4].map((i) => v?.[i] ?? fill);
  if (desc.image !== undefined) {
    const dims = five(desc.dims, 1);
    bytes = encodeImage(elements(desc, typeByName(desc.image), dims.reduce((a, b) => a * b, 1)),
      { dimensions: dims, spacing: five(desc.spacing, 1) });
  } else if (desc.matrix !== undefined) {
    bytes = encodeMatrix(elements(desc, typeByName(desc.matrix), desc.rows * desc.cols), desc.rows, desc.cols);
  } else if (desc.vector !== undefined) {
    bytes = encodeVector(elements(desc, typeByName(desc.vector), desc.length));
  } else if (desc.raw !== undefined) {
    const parts = [];
    for (const part of desc.raw) {
      for (const x of part.int32 ?? []) { const b = new DataView(new ArrayBuffer(4)); b.setInt32(0, x, true); parts.push(new Uint8Array(b.buffer)); }
      for (const x of part.float32 ?? []) { const b = new DataView(new ArrayBuffer(4)); b.setFloat32(0, x, true); parts.push(new Uint8Array(b.buffer)); }
      if (part.uint8) parts.push(Uint8Array.from(part.uint8));
    }
    bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { bytes.set(p, at); at += p.length; }
  } else {
    throw new Error('a block desc needs "image", "matrix", "vector" or "raw"');
  }
  const view = new DataView(bytes.buffer);
  if (desc.dataBytes !== undefined) view.setInt32(12, desc.dataBytes, true);
  for (const p of desc.patch ?? []) p.int32.forEach((x, i) => view.setInt32(p.at + 4 * i, x, true));
  return { bytes, allocate: desc.allocate ?? bytes.length };
}

const occurrences = (text, part) => (part ? text.split(part).length - 1 : 0);
const listOf = (v) => (v === undefined ? [] : Array.isArray(v) ? v : [v]);

// The first export of a case that this build lacks, or null.
export function missingExport(q, c) {
  const step = c.body.steps.find((s) => !q.has(s.call));
  return step ? step.call : null;
}

// Runs one case; throws ScenarioFailure on the first mismatch. save(name,
// bytes or text) receives every result block and saved output, unless the
// case says its results may differ between builds.
export function runCase(q, capture, c, save) {
  const body = c.body;
  const values = new Map();
  const freed = new Set();
  let out = '', err = '';
  const call = (name, args) => {
    const r = capture(() => q.call(name, ...args));
    out = r.out;
    err = r.err;
    return r.result;
  };
  const keep = (label, bytes) => {
    if (body.compare !== false) save(`${c.id}.${label}`, bytes);
  };
  const expand = (text) => {
    text = text.split('${listing-head}').join(listingHead).split('${listing-end}').join(listingEnd)
      .split('${listing-empty}').join(listingEmpty);
    for (const [name, v] of values) text = text.split('${addr:' + name + '}').join(String(v.pointer | 0));
    return text;
  };

  call('delete_all_memory', []);
  for (const [name, desc] of Object.entries(body.inputs ?? {})) {
    if (desc.text !== undefined) {
      values.set(name, { text: desc.text, pointer: 0 });
      continue;
    }
    const { bytes, allocate } = specBytes(desc);
    const p = q.call('allocate_js_array', allocate) >>> 0;
    ok(p !== 0, `allocate_js_array(${allocate}) for input ${name}`);
    const written = bytes.slice(0, Math.min(bytes.length, allocate));
    q.heap.set(written, p);
    values.set(name, { pointer: p, registered: true, written });
  }
  const argument = (a) => {
    if (typeof a === 'number' || a === null) return a;
    if (typeof a === 'object' && a.text !== undefined) return a.text;
    const v = values.get(a);
    if (!v) throw new Error(`no value named "${a}"`);
    return v.text ?? v.pointer;
  };

  body.steps.forEach((step, index) => {
    const where = `${c.id} step ${index} (${step.call})`;
    const returns = step.returns ?? 'block';
    const args = (step.args ?? []).map(argument);
    const r = call(step.call, args);
    const pointer = returns === 'block' || returns === 'pointer' ? r >>> 0 : 0;
    if (step.call === 'jsdel_array' && args.length) freed.add(args[0] >>> 0);
    if (step.call === 'delete_all_memory') for (const v of values.values()) freed.add(v.pointer);
    const label = step.as ?? `step${index}`;
    if (pointer) values.set(label, { pointer, registered: true });

    if (step.saveStdout) keep(`${label}.stdout.txt`, out);
    if (step.stdout !== undefined) equal(out, expand(step.stdout), `${where}: stdout`);
    if (step.stderr !== undefined) equal(err, expand(step.stderr), `${where}: stderr`);
    for (const part of listOf(step.stdoutHas))
      ok(out.includes(expand(part)), `${where}: stdout lacks ${JSON.stringify(part)}:\n${out}`);
    for (const part of listOf(step.stderrHas))
      ok(err.includes(expand(part)), `${where}: stderr lacks ${JSON.stringify(part)}:\n${err}`);
    for (const [part, n] of Object.entries(step.stdoutCount ?? {}))
      equal(occurrences(out, expand(part)), n, `${where}: times ${JSON.stringify(part)} appears in:\n${out}`);
    if (step.stderrLines !== undefined) equal(occurrences(err, '\n'), step.stderrLines, `${where}: stderr:\n${err}`);

    if (typeof step.result === 'number')
      equal(r, returns === 'float' ? Math.fround(step.result) : step.result, `${where}: result`);
    if (step.result === 'null') equal(pointer, 0, `${where}: result not null; stderr: ${err}`);
    if (step.result === 'nonnull') ok(pointer !== 0, `${where}: null result; stderr: ${err}`);
    if (returns === 'block' && pointer) checkBlock(step, label, pointer, where);
    if (returns === 'block' && !pointer) ok(!step.block, `${where}: null result; stderr: ${err}`);
  });

  function checkBlock(step, label, p, where) {
    const size = blockByteSize(new DataView(q.heap.buffer), p);
    ok(size >= 16, `${where}: result block with an unreadable header`);
    const bytes = q.heap.slice(p, p + size);
    keep(`${label}.bin`, bytes);
    const b = step.block;
    if (!b) return;
    const view = new DataView(bytes.buffer);
    const block = decodeBlock(bytes);
    if (b.magic !== undefined) equal(block.magic, b.magic, `${where}: magic`);
    if (b.type !== undefined)
      equal(block.typeCode, typeof b.type === 'number' ? b.type : typeByName(b.type).code, `${where}: type`);
    (b.dims ?? []).forEach((d, i) => equal(view.getInt32(16 + 4 * i, true), d, `${where}: dimension ${i}`));
    (b.spacing ?? []).forEach((s, i) =>
      equal(view.getFloat32(36 + 4 * i, true), Math.fround(s), `${where}: spacing ${i}`));
    if (b.dataBytes !== undefined) equal(block.dataBytes, b.dataBytes, `${where}: data byte count`);
    if (b.rows !== undefined) equal(block.rows, b.rows, `${where}: rows`);
    if (b.cols !== undefined) equal(block.cols, b.cols, `${where}: cols`);
    if (!ELEMENT_TYPES.some((e) => e.code === block.typeCode)) return;
    const start = 16 + block.headerBytes;
    const got = Array.from(block.data);
    if (b.length !== undefined) equal(got.length, b.length, `${where}: length`);
    let expected = [];
    if (b.values) expected = got.map((_, i) => b.values[i % b.values.length]);
    if (b.valuesOf) expected = Array.from(decodeBlock(values.get(b.valuesOf).written).data);
    if (b.values || b.valuesOf) {
      equal(got.length, expected.length, `${where}: element count`);
      const tolerance = b.tolerance ?? 0;
      const wrong = got.map((g, i) => [i, g, expected[i]]).filter(([, g, e]) => !(Math.abs(g - e) <= tolerance));
      ok(wrong.length === 0, `${where}: elements [index, got, expected] ${JSON.stringify(wrong.slice(0, 5))}`);
    }
    if (b.text !== undefined) {
      // A text vector: the elements up to the terminating NUL, which must be the last element.
      ok(bytes.length > start && bytes[bytes.length - 1] === 0, `${where}: the text vector does not end in a NUL`);
      equal(new TextDecoder().decode(bytes.subarray(start, bytes.length - 1)), b.text, `${where}: text`);
    }
    if (b.sameBytesAs) ok(sameBytes(bytes, values.get(b.sameBytesAs).written), `${where}: bytes of ${b.sameBytesAs}`);
  }

  // Everything still held goes back through jsdel_array; the registry must
  // then be empty, with no live object left behind.
  call('set_debug_memory_mode', [0]);
  call('set_large_memory_mode', [0]);
  for (const [name, v] of values) {
    if (!v.registered || freed.has(v.pointer)) continue;
    freed.add(v.pointer);
    call('jsdel_array', [v.pointer]);
    equal(err, '', `freeing ${name}`);
  }
  call('print_memory', []);
  equal(out, listingEmpty, `${c.id}: the case left blocks or objects behind`);
}
