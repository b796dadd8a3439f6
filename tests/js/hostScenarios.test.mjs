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

// Each table gets a module instance of its own, as every case of the C
// runner gets a process of its own: the number format that a few exports
// leave on standard output (fixed, three decimals) never reaches another
// table. A case marked freshModule (one that also draws on the C library's
// random sequence) gets an instance of its own. Every instance adds its
// uncaughtException and unhandledRejection listeners to the process (the
// module's Node start-up), so the process allows one of each per instance
// rather than warning past ten.
const tables = scenarioTables();
const instances = tables.length + expandCases(tables).filter((c) => c.body.freshModule).length;
process.setMaxListeners(Math.max(process.getMaxListeners(), instances + 10));
for (const table of tables) {
  const shared = await loadCaptured();
  for (const c of expandCases([table])) {
    test(c.id, async (t) => {
      const { q, capture } = c.body.freshModule ? await loadCaptured() : shared;
      const missing = missingExport(q, c);
      if (missing) {
        // The marker tells the cross-build comparison why this case has no results here.
        if (c.body.compare !== false) save(`${c.id}.skipped`, `${missing}\n`);
        return t.skip(`export ${missing} is not in this build`);
      }
      runCase(q, capture, c, save);
    });
  }
}
