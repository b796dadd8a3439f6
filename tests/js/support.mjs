// Loads the WebAssembly build for the Node tests, with the library's output
// captured. QUORVEX_WASM_DIR names the build folder (default build-wasm).
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadQuorvex } from '../../js/quorvex.mjs';
import { loadCaptured as loadCapturedWith } from './scenarioRunner.mjs';

export { listingEmpty, listingEnd, listingHead } from './scenarioRunner.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const wasmDir = path.resolve(process.env.QUORVEX_WASM_DIR ?? path.join(repoRoot, 'build-wasm'));

// The module and capture(f), which runs f and returns its result with what
// the library printed meanwhile.
export function loadCaptured() {
  return loadCapturedWith(loadQuorvex, { modulePath: path.join(wasmDir, 'quorvex.js') });
}

// The host scenario tables' texts, in file-name order: [{ table, text }].
export function scenarioTableTexts() {
  const dir = path.join(repoRoot, 'tests/host/scenarios');
  return readdirSync(dir).filter((f) => f.endsWith('.json')).sort()
    .map((f) => ({ table: f.slice(0, -5), text: readFileSync(path.join(dir, f), 'utf8') }));
}

// The tables parsed, as scenarioRunner takes them.
export function scenarioTables() {
  return scenarioTableTexts().map(({ table, text }) => ({ table, root: JSON.parse(text) }));
}
