// The npm package of the built module: `npm pack` of the build folder,
// installed into a scratch project (offline: the package needs nothing from
// a registry), imported by its name from Node and from TypeScript.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { wasmDir } from './support.mjs';

const run = (command, args, cwd) => execFileSync(command, args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

test('the packed module installs into a project that imports it and runs an export', (t) => {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'quorvex-package-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  run('npm', ['pack', wasmDir, '--pack-destination', scratch, '--silent'], scratch);
  const tarball = readdirSync(scratch).find((f) => f.endsWith('.tgz'));
  assert.ok(tarball, 'npm pack wrote no tarball');

  const app = path.join(scratch, 'app');
  mkdirSync(app);
  writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'scratch', version: '1.0.0', private: true }));
  run('npm', ['install', '--offline', '--no-audit', '--no-fund', path.join(scratch, tarball)], app);
  const installed = readdirSync(path.join(app, 'node_modules/quorvex')).sort();
  assert.deepEqual(installed,
    ['package.json', 'quorvex-exports.d.ts', 'quorvex.d.ts', 'quorvex.js', 'quorvex.mjs', 'quorvex.wasm']);

  writeFileSync(path.join(app, 'smooth.mjs'), `
    import { loadQuorvex } from 'quorvex';
    const q = await loadQuorvex();
    const image = q.writeImage(new Float32Array(27).fill(2), { dimensions: [3, 3, 3] });
    const out = q.call('gaussianSmoothImageWASM', image, '{"sigma": 1}', 0);
    const block = q.readBlock(out);
    q.free(image, out);
    console.log(JSON.stringify({ dimensions: block.dimensions, centre: block.data[13] }));
  `);
  assert.deepEqual(JSON.parse(run('node', ['smooth.mjs'], app)), { dimensions: [3, 3, 3, 1, 1], centre: 2 });

  // The package's types, found through its package.json as an editor finds them.
  writeFileSync(path.join(app, 'host.ts'), `
    import { loadQuorvex, type Pointer, type SettingsOf } from 'quorvex';
    export async function size(image: Pointer): Promise<number> {
      const q = await loadQuorvex();
      const settings: SettingsOf<'gaussianSmoothImageWASM'> = { sigma: 2, inmm: true };
      return q.blockSize(q.call('gaussianSmoothImageWASM', image, JSON.stringify(settings), 0));
    }
  `);
  run('tsc', ['--noEmit', '--strict', '--target', 'es2022', '--module', 'es2022', '--moduleResolution', 'node',
    'host.ts'], app);
});
