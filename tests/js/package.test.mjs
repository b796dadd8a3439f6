// The npm package of the built module: the README's `npm pack` line, run as
// it prints it (in a scratch folder whose build-wasm is the build folder),
// the tarball installed into a scratch project (offline: the package needs
// nothing from a registry), imported by its name from Node and from
// TypeScript.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { repoRoot, wasmDir } from './support.mjs';

const run = (command, args, cwd) => execFileSync(command, args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

const readme = () => readFileSync(path.join(repoRoot, 'README.md'), 'utf8');

// The README's command that packs the build folder, from its text.
function readmePackLine() {
  const found = readme().match(/`(npm pack [^`]*)`/);
  assert.ok(found, 'README.md names no npm pack command');
  return found[1];
}

test('the README\'s npm pack line gives a package that a project installs, imports and runs', (t) => {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'quorvex-package-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  symlinkSync(wasmDir, path.join(scratch, 'build-wasm'), 'dir');
  run('sh', ['-c', readmePackLine()], scratch);
  const tarball = readdirSync(scratch).find((f) => f.endsWith('.tgz'));
  assert.ok(tarball, 'npm pack wrote no tarball');
  assert.ok(readme().includes(`npm install path/to/${tarball}`), `the README names ${tarball}`);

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
