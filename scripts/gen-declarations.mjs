#!/usr/bin/env node
// Writes what a host reads about each export from the one reference of
// interface/quorvexReference.mjs: the comment above each declaration of
// interface/quorvex.h (the rest of the header is kept as it is), and
// js/quorvex-exports.d.ts, the TypeScript signatures of every export from
// the C declarations with one typed settings interface per export that
// reads JSON keys. tests/js/declarations.test.mjs fails when either file is
// out of date or names other functions than the module exports.
//
//   node scripts/gen-declarations.mjs          (rewrites both files)
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { reference } from '../interface/quorvexReference.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const headerPath = path.join(repoRoot, 'interface/quorvex.h');
export const declarationsPath = path.join(repoRoot, 'js/quorvex-exports.d.ts');

// C types of the interface and how a JavaScript host passes them through
// Quorvex.call: blocks as addresses (null for the null block), texts as
// strings (null for the null text), numbers as they are.
const argumentTypes = {
  'unsigned char*': 'Pointer | null',
  'const char*': 'string | null',
  'int': 'number',
  'float': 'number',
  'double': 'number',
};
const resultTypes = { 'unsigned char*': 'Pointer', 'int': 'number', 'float': 'number', 'double': 'number', 'void': 'void' };

const squeeze = (text) => text.replace(/\s+/g, ' ').replace(/\s*\*/g, '*').trim();

// [{ name, result, args: [{ name, type }] }] in the header's order.
export function parseHeader(text) {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/\/\/[^\n]*/g, ' ')
    .replace(/^\s*#.*$/gm, ' ');
  const exports = [];
  for (const m of code.matchAll(/QUORVEX_API\s+([^;(]*?)\s*\b([A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\)\s*;/g)) {
    const result = squeeze(m[1]);
    if (!(result in resultTypes)) throw new Error(`${m[2]}: result type "${result}" has no JavaScript form`);
    const list = squeeze(m[3]);
    const args = list === '' || list === 'void' ? [] : list.split(',').map((a) => {
      const p = squeeze(a).match(/^(.*?)\s*\b([A-Za-z_][A-Za-z0-9_]*)$/);
      const type = p && squeeze(p[1]);
      if (!p || !(type in argumentTypes)) throw new Error(`${m[2]}: argument "${a.trim()}" has no JavaScript form`);
      return { name: p[2], type };
    });
    exports.push({ name: m[2], result, args });
  }
  return exports;
}

// Key types of the reference: how the C comment names them and the
// TypeScript type a host's settings object gives them. A list of texts is
// a string key that knows only those.
const keyTypes = {
  int: ['integer', 'number'],
  float: ['number', 'number'],
  bool: ['boolean', 'boolean'],
  string: ['text', 'string'],
  'int[]': ['integers', 'readonly number[]'],
  'float[]': ['numbers', 'readonly number[]'],
  'float|float[]': ['number or numbers', 'number | readonly number[]'],
};
function keyType(type, where) {
  if (Array.isArray(type)) return [type.map((t) => `"${t}"`).join(' | '), type.map((t) => `'${t}'`).join(' | ')];
  if (!(type in keyTypes)) throw new Error(`${where}: key type "${type}" is not one of the reference's`);
  return keyTypes[type];
}

// Arguments every export with a text or a flag takes alike.
const commonArgs = {
  json: 'the settings, a JSON object text of the keys listed',
  jsonstring: 'the settings, a JSON object text of the keys listed',
  debug: 'non-zero prints progress lines on standard output',
};

// The reference entry of an export, checked against its declaration: every
// argument described, no export without an entry and no entry without one.
function entryOf(e) {
  const entry = reference[e.name];
  if (!entry) throw new Error(`${e.name}: no entry in interface/quorvexReference.mjs`);
  for (const a of e.args)
    if (!(a.name in (entry.args || {})) && !(a.name in commonArgs))
      throw new Error(`${e.name}: argument "${a.name}" is not described in the reference`);
  for (const a of Object.keys(entry.args || {}))
    if (!e.args.some((x) => x.name === a)) throw new Error(`${e.name}: the reference describes no argument "${a}"`);
  const takesText = e.args.some((a) => a.type === 'const char*' && a.name in commonArgs);
  if (entry.keys && !takesText) throw new Error(`${e.name}: keys for an export without a JSON text`);
  return entry;
}

function checkReference(exports) {
  for (const name of Object.keys(reference))
    if (!exports.some((e) => e.name === name)) throw new Error(`${name}: in the reference but not in the header`);
}

// Words of `text` in lines of at most `width` characters after `indent`.
function wrap(text, indent, width = 96) {
  const out = [];
  let line = '';
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (line && indent.length + line.length + 1 + word.length > width) {
      out.push(indent + line);
      line = word;
    } else line = line ? `${line} ${word}` : word;
  }
  if (line) out.push(indent + line);
  return out;
}

// Wrapped lines whose continuations stand two further in.
const hanging = (text, indent) => wrap(text, indent).map((l, i) => (i ? `  ${l}` : l));

const keyLine = (key, [type, def, what], where) =>
  `"${key}" (${keyType(type, where)[0]}, default ${def}): ${what}`;

// The generated comment of one declaration; "/**" marks it as the
// generator's, so that a rewrite replaces it and nothing else.
export function declarationComment(e) {
  const entry = entryOf(e);
  const lines = wrap(`${e.name}: ${entry.about}`, '    ');
  lines[0] = `/** ${lines[0].trimStart()}`;
  for (const a of e.args) lines.push(...hanging(`${a.name}: ${(entry.args || {})[a.name] || commonArgs[a.name]}`, '    '));
  lines.push(...hanging(`Returns ${entry.returns}.`, '    '));
  if (entry.nulls) lines.push(...hanging(`NULL for ${entry.nulls}.`, '    '));
  if (entry.keys) {
    lines.push('    Keys:');
    for (const [key, keyEntry] of Object.entries(entry.keys))
      lines.push(...hanging(keyLine(key, keyEntry, `${e.name} "${key}"`), '      '));
  }
  lines[lines.length - 1] += ' */';
  return lines;
}

// Takes off the end of `out` the comment the generator wrote last time: the
// lines from "/**" to the "*/" that ends `out`, with no blank line or other
// comment end between.
function dropGeneratedComment(out) {
  const last = out.length - 1;
  if (last < 0 || !out[last].trimEnd().endsWith('*/')) return;
  for (let start = last; start >= 0; start--) {
    if (out[start].startsWith('/**')) {
      out.splice(start);
      return;
    }
    if (out[start].trim() === '' || (start < last && out[start].includes('*/'))) return;
  }
}

// The header with the generated comment above every declaration.
export function annotatedHeader(text) {
  const exports = parseHeader(text);
  const byName = new Map(exports.map((e) => [e.name, e]));
  const out = [];
  for (const line of text.split('\n')) {
    const m = line.match(/^QUORVEX_API\s[^(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\(/);
    if (m && byName.has(m[1])) {
      dropGeneratedComment(out);
      out.push(...declarationComment(byName.get(m[1])));
    }
    out.push(line);
  }
  checkReference(exports);
  return out.join('\n');
}

// "gaussianSmoothImageWASM" -> "GaussianSmoothImageWASMSettings".
export const settingsName = (name) =>
  name.split('_').map((p) => p.charAt(0).toUpperCase() + p.slice(1)).join('') + 'Settings';

// A TypeScript doc comment; tag lines (@param) continue two further in.
const docComment = (text, indent, tags = []) => {
  const lines = wrap(text, `${indent} * `);
  for (const tag of tags)
    lines.push(...wrap(tag, `${indent} * `).map((l, i) => (i ? `${indent} *   ${l.slice(indent.length + 3)}` : l)));
  return [`${indent}/**`, ...lines, `${indent} */`];
};
const propertyName = (key) => (/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(key) ? key : `'${key}'`);

export function declarations(exports) {
  const lines = [
    '// Generated by scripts/gen-declarations.mjs from interface/quorvex.h and',
    '// interface/quorvexReference.mjs: do not edit.',
    '// The exports as Quorvex.call takes them: blocks as addresses, texts as strings;',
    '// the keys of each export\'s JSON text as a typed settings interface, for',
    '// JSON.stringify(settings) of a value that tsc --strict has checked.',
    '',
    "import type { Pointer } from './quorvex';",
    '',
  ];
  const withKeys = exports.filter((e) => entryOf(e).keys);
  checkReference(exports);
  for (const e of withKeys) {
    lines.push(...docComment(`The JSON keys of ${e.name}.`, ''), `export interface ${settingsName(e.name)} {`);
    for (const [key, keyEntry] of Object.entries(reference[e.name].keys)) {
      const [, def, what] = keyEntry;
      lines.push(...docComment(`${what} (default ${def})`, '  '));
      lines.push(`  ${propertyName(key)}?: ${keyType(keyEntry[0], `${e.name} "${key}"`)[1]};`);
    }
    lines.push('}', '');
  }
  lines.push(...docComment('The settings interface of every export that reads JSON keys, by export name.', ''));
  lines.push('export interface QuorvexSettings {');
  for (const e of withKeys) lines.push(`  ${e.name}: ${settingsName(e.name)};`);
  lines.push('}', '');
  lines.push('export interface QuorvexExports {');
  for (const e of exports) {
    const entry = entryOf(e);
    const text = `${entry.about} Returns ${entry.returns}.${entry.nulls ? ` NULL (0) for ${entry.nulls}.` : ''}` +
      (entry.keys ? ` Keys: ${settingsName(e.name)}.` : '');
    const params = e.args.map((a) => `@param ${a.name} ${(entry.args || {})[a.name] || commonArgs[a.name]}`);
    lines.push(...docComment(text, '  ', params));
    const args = e.args.map((a) => `${a.name}: ${argumentTypes[a.type]}`).join(', ');
    lines.push(`  ${e.name}(${args}): ${resultTypes[e.result]};`);
  }
  lines.push('}', '');
  return lines.join('\n');
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const header = annotatedHeader(readFileSync(headerPath, 'utf8'));
  writeFileSync(headerPath, header);
  writeFileSync(declarationsPath, declarations(parseHeader(header)));
  console.log(`wrote ${path.relative(repoRoot, headerPath)} and ${path.relative(repoRoot, declarationsPath)}`);
}
