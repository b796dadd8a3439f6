// Loads the WebAssembly build for the Node tests, with the library's output
// captured. QUORVEX_WASM_DIR names the build folder (default build-wasm).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadQuorvex } from '../../js/quorvex.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const wasmDir = path.resolve(process.env.QUORVEX_WASM_DIR ?? path.join(repoRoot, 'build-wasm'));

// The module and a sink that collects its standard output and error.
export async function loadCaptured() {
  const sink = { out: '', err: '' };
  const q = await loadQuorvex({
    modulePath: path.join(wasmDir, 'quorvex.js'),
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

const plus = '+'.repeat(31) + '\n';
export const listingHead = '\n' + plus + '+ Current Pointer Memory state \n' + plus;
export const listingEnd = plus + '\n';
export const listingEmpty = listingHead + 'P: No raw data\n' + listingEnd;
