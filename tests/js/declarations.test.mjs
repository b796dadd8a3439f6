// The typed declarations against the library: js/quorvex-exports.d.ts and
// the comments above the declarations of interface/quorvex.h are what
// scripts/gen-declarations.mjs writes from the header and the settings
// reference today, and the header declares exactly the functions the
// module's link exports.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { annotatedHeader, declarations, declarationsPath, headerPath, parseHeader }
  from '../../scripts/gen-declarations.mjs';
import { loadCaptured } from './support.mjs';

const header = readFileSync(headerPath, 'utf8');
const exported = parseHeader(header);

test('the declarations are up to date with the C interface (node scripts/gen-declarations.mjs)', () => {
  assert.equal(readFileSync(declarationsPath, 'utf8'), declarations(exported));
});

test('the comments of quorvex.h are up to date with the settings reference (node scripts/gen-declarations.mjs)', () => {
  assert.equal(header, annotatedHeader(header));
});

test('an export the reference misses, or an argument it does not describe, is refused', () => {
  assert.throws(() => annotatedHeader('QUORVEX_API int noSuchExport(int debug);'), /noSuchExport: no entry/);
  assert.throws(() => annotatedHeader(header.replace('(int size)', '(int size, int extra)')),
    /allocate_js_array: argument "extra" is not described/);
  assert.throws(() => annotatedHeader(header.replace(/^QUORVEX_API int test_wasm\(void\);$/m, '')),
    /test_wasm: in the reference but not in the header/);
});

// The JSON tokenizer's two functions are exported too, for native hosts that
// include jsmn.h; they take C structs and have no JavaScript form.
const tokenizer = ['jsmn_init', 'jsmn_parse'];

test('the C interface declares every function the module exports, and no other', async () => {
  const { q } = await loadCaptured();
  const linked = q.module.exportNames.filter((name) => !tokenizer.includes(name));
  assert.deepEqual(exported.map((e) => e.name).sort(), linked.sort());
});

test('an argument type without a JavaScript form is refused, not guessed', () => {
  assert.throws(() => parseHeader('QUORVEX_API int f(float* values);'), /f: argument "float\* values"/);
  assert.deepEqual(parseHeader('QUORVEX_API unsigned char *g(unsigned char *a,\n const char *json, int debug);'),
    [{ name: 'g', result: 'unsigned char*', args: [
      { name: 'a', type: 'unsigned char*' }, { name: 'json', type: 'const char*' }, { name: 'debug', type: 'int' }] }]);
});
