// Runs the host scenario tables (tests/host/scenarios/*.json) against the
// WebAssembly build under Node, as the C++ runner
// (tests/host/hostScenarios_host_test.cpp) does against the Linux and the
// Windows library; result blocks go to host-results/ for the byte-for-byte
// comparison. The table format is in tests/host/SCENARIOS.md.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { expandCases, missingExport, runCase } from './scenarioRunner.mjs';
import { loadCaptured, scenarioTables, wasmDir } from './support.mjs';

const resultsDir = process.env.QV_HOST_RESULTS_DIR ?? path.join(wasmDir, 'host-results');
mkdirSync(resultsDir, { recursive: true });
const save = (name, bytes) => writeFileSync(path.join(resultsDir, name), bytes);

const shared = await loadCaptured();
for (const c of expandCases(scenarioTables())) {
  test(c.id, async (t) => {
    // A case that changes process-wide state (the number format of standard
    // output, the C library's random sequence) gets a module of its own, as
    // every case natively gets a process of its own.
    const { q, capture } = c.body.freshModule ? await loadCaptured() : shared;
    const missing = missingExport(q, c);
    if (missing) return t.skip(`export ${missing} is not in this build yet`);
    runCase(q, capture, c, save);
  });
}
