// Runs host scenario tables in this global scope (the page or a worker)
// and collects what they save and how each case went.
import { loadQuorvex } from '/js/quorvex.mjs';
import { expandCases, loadCaptured, missingExport, runCase } from '/tests/js/scenarioRunner.mjs';

// Each table runs in a module instance of its own (see
// tests/js/hostScenarios.test.mjs).
export async function runTables(tables, options) {
  const files = [];
  const report = { passed: 0, failed: [], skipped: 0 };
  for (const table of tables) await runTable(table, options, files, report);
  return { files, report };
}

async function runTable(table, options, files, report) {
  const { q, capture } = await loadCaptured(loadQuorvex, options);
  for (const c of expandCases([table])) {
    if (missingExport(q, c)) {
      report.skipped++;
      continue;
    }
    try {
      runCase(q, capture, c, (name, bytes) => files.push([name, bytes]));
      report.passed++;
    } catch (e) {
      report.failed.push({ id: c.id, message: String(e && e.message || e) });
    }
  }
}
