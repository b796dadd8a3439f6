// The page: runs every host scenario table with the module loaded by the
// script tag, then one table inside a Web Worker, and posts the result files
// and both reports back to the test's server.
import { packFiles } from '/tests/browser/bundle.mjs';
import { runTables } from '/tests/browser/scenarios.mjs';

const status = document.getElementById('status');
const post = (path, body) => fetch(path, { method: 'POST', body });

function inWorker(tables) {
  return new Promise((resolve, reject) => {
    const worker = new Worker('/tests/browser/worker.js');
    worker.onmessage = (event) => { worker.terminate(); resolve(event.data); };
    worker.onerror = (event) => { worker.terminate(); reject(new Error(`worker: ${event.message}`)); };
    worker.postMessage({ tables });
  });
}

try {
  const listing = await (await fetch('/__tables')).json();
  const tables = listing.tables.map(({ table, text }) => ({ table, root: JSON.parse(text) }));
  const { workerTable } = listing;
  const page = await runTables(tables, { factory: globalThis.createQuorvexModule });
  await post('/__results/page', packFiles(page.files));
  const worker = await inWorker(tables.filter((t) => t.table === workerTable));
  await post('/__results/worker', packFiles(worker.files));
  await post('/__done', JSON.stringify({ page: page.report, worker: worker.report }));
  status.textContent = 'done';
} catch (e) {
  await post('/__done', JSON.stringify({ error: String(e && e.stack || e) }));
}
