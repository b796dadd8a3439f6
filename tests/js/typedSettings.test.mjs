// The typed settings of js/quorvex-exports.d.ts as a TypeScript host meets
// them: a settings object with a key the export does not read, or a key of
// the wrong type, fails `tsc --strict`, and the same object with the real
// keys passes. Type checks only: no module is loaded.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const loader = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../js/quorvex');

const host = (settings) => `
  import { loadQuorvex, type SettingsOf } from ${JSON.stringify(loader)};
  export async function smooth(): Promise<number> {
    const q = await loadQuorvex();
    const image = q.writeImage(new Float32Array(27), { dimensions: [3, 3, 3] });
    const settings: SettingsOf<'gaussianSmoothImageWASM'> = ${settings};
    return q.call('gaussianSmoothImageWASM', image, JSON.stringify(settings), 0);
  }
`;

// [what, settings literal, the error tsc must give, or null to pass]
const cases = [
  ['the real keys', '{ sigma: 2, inmm: true, vtkboundary: false, radiusfactor: 3, sigmas: [1, 1, 2] }', null],
  ['a misspelt key', '{ sigmma: 2 }', /'sigmma' does not exist in type 'GaussianSmoothImageWASMSettings'/],
  ['a key of another export', '{ sigma: 2, interpolation: 3 }', /'interpolation' does not exist/],
  ['a boolean given as a number', '{ inmm: 1 }', /Type 'number' is not assignable to type 'boolean/],
  ['a number given as a text', '{ sigma: "2" }', /Type 'string' is not assignable to type 'number/],
];

test('tsc --strict refuses settings with a wrong key or type and takes the real ones', (t) => {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'quorvex-settings-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  for (const [what, settings, error] of cases) {
    const file = path.join(scratch, `${what.replace(/\W+/g, '_')}.ts`);
    writeFileSync(file, host(settings));
    const r = spawnSync('tsc', ['--noEmit', '--strict', '--target', 'es2022', '--module', 'es2022',
      '--moduleResolution', 'node', file], { encoding: 'utf8' });
    if (error === null) assert.equal(r.status, 0, `${what}: ${r.stdout}${r.stderr}`);
    else {
      assert.notEqual(r.status, 0, `${what}: tsc accepted ${settings}`);
      assert.match(r.stdout, error, what);
    }
  }
});
