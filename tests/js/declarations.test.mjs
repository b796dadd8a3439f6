// The typed declarations against the library: js/quorvex-exports.d.ts is
// what scripts/gen-declarations.mjs writes from interface/quorvex.h today,
// and the header declares exactly the functions the module's link exports.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { declarations, declarationsPath, headerPath, parseHeader } from '../../scripts/gen-declarations.mjs';
import { loadCaptured } from './support.mjs';

const exported = parseHeader(readFileSync(headerPath, 'utf8'));

test('the declarations are up to date with the C interface (node scripts/gen-declarations.mjs)', () => {
  assert.equal(readFileSync(declarationsPath, 'utf8'), declarations(exported));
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
