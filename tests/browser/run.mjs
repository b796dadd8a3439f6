// Runs the host scenario tables in a real browser: serves a test page on
// 127.0.0.1, opens it in headless Chromium, and receives the result files of
// the page and of a Web Worker, which must be byte for byte those of the
// native build.
//
//   node tests/browser/run.mjs WASM_DIR RESULTS_DIR
//
// WASM_DIR holds quorvex.js and quorvex.wasm. The page's results go to
// RESULTS_DIR/page, the worker's to RESULTS_DIR/worker. QV_CHROMIUM names the
// browser (default: chromium, then chromium-browser, on PATH);
// QV_BROWSER_WORKER_TABLE the table the worker runs (default reslice).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { scenarioTableTexts } from '../js/support.mjs';
import { unpackFiles } from './bundle.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const [wasmDir, resultsDir] = process.argv.slice(2).map((p) => path.resolve(p));
if (!wasmDir || !resultsDir) {
  console.error('usage: node tests/browser/run.mjs WASM_DIR RESULTS_DIR');
  process.exit(2);
}
const workerTable = process.env.QV_BROWSER_WORKER_TABLE ?? 'reslice';
const timeoutSeconds = Number(process.env.QV_BROWSER_TIMEOUT ?? 100);

function findBrowser() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser'])
      if (dir && existsSync(path.join(dir, name))) return path.join(dir, name);
  throw new Error('no chromium on PATH (set QV_CHROMIUM)');
}

const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript',
  '.wasm': 'application/wasm', '.json': 'application/json' };
// Only these folders are served: the module, the loader and the test code.
const roots = { '/module/': wasmDir, '/js/': path.join(repoRoot, 'js'), '/tests/': path.join(repoRoot, 'tests') };

function staticFile(url) {
  for (const [prefix, dir] of Object.entries(roots)) {
    if (!url.startsWith(prefix)) continue;
    const file = path.resolve(dir, '.' + decodeURIComponent(url.slice(prefix.length - 1)));
    if (!file.startsWith(dir + path.sep) || !existsSync(file)) return null;
    return file;
  }
  return null;
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (c) => chunks.push(c));
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

function saveAll(dir, body) {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const files = unpackFiles(new Uint8Array(body.buffer, body.byteOffset, body.length));
  for (const [name, bytes] of files) {
    if (name.includes('/') || name.includes('\\') || name.startsWith('.')) throw new Error(`bad result name ${name}`);
    writeFileSync(path.join(dir, name), bytes);
  }
  return files.length;
}

let finish;
const finished = new Promise((resolve) => { finish = resolve; });
const counts = {};

const server = http.createServer(async (request, response) => {
  try {
    const url = new URL(request.url, 'http://127.0.0.1').pathname;
    if (request.method === 'GET' && url === '/__tables') {
      // The tables go as their file texts: a parse and a JSON.stringify
      // on the way would turn a -0 in them into 0.
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ tables: scenarioTableTexts(), workerTable }));
      return;
    }
    if (request.method === 'POST' && url.startsWith('/__results/')) {
      const which = url.slice('/__results/'.length);
      if (which !== 'page' && which !== 'worker') throw new Error(`unknown results ${which}`);
      counts[which] = saveAll(path.join(resultsDir, which), await readBody(request));
      response.end('ok');
      return;
    }
    if (request.method === 'POST' && url === '/__done') {
      const report = JSON.parse((await readBody(request)).toString('utf8'));
      response.end('ok');
      finish(report);
      return;
    }
    const file = request.method === 'GET' ? staticFile(url) : null;
    if (!file) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  } catch (e) {
    response.writeHead(500);
    response.end(String(e));
    finish({ error: `server: ${e.message}` });
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const port = server.address().port;

const profile = mkdtempSync(path.join(os.tmpdir(), 'quorvex-chromium-'));
const flags = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-extensions', `--user-data-dir=${profile}`];
// Chromium refuses to start as root with its sandbox; users are not root.
if (process.getuid?.() === 0) flags.push('--no-sandbox');
const browserLog = [];
// In a process group of its own, so that its helper processes end with it.
const browser = spawn(findBrowser(), [...flags, `http://127.0.0.1:${port}/tests/browser/index.html`],
  { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
browser.stdout.on('data', (d) => browserLog.push(d));
browser.stderr.on('data', (d) => browserLog.push(d));
browser.on('exit', (code) => finish({ error: `the browser exited (${code}) before the page was done` }));

const timer = setTimeout(() => finish({ error: `no report within ${timeoutSeconds} s` }), timeoutSeconds * 1000);
const report = await finished;
clearTimeout(timer);
browser.removeAllListeners('exit');
const exited = browser.exitCode !== null || browser.signalCode !== null
  ? Promise.resolve()
  : new Promise((resolve) => browser.once('exit', resolve));
try {
  process.kill(-browser.pid, 'SIGKILL');
} catch {
  browser.kill('SIGKILL');
}
server.close();
await exited;
// Helper processes may still be letting go of the profile for a moment.
rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });

let failed = false;
if (report.error) {
  console.error(`browser test: ${report.error}`);
  console.error(Buffer.concat(browserLog).toString('utf8').split('\n').slice(-20).join('\n'));
  process.exit(1);
}
for (const [where, r] of Object.entries({ page: report.page, worker: report.worker })) {
  console.log(`browser ${where}: ${r.passed} cases passed, ${r.failed.length} failed, ${r.skipped} skipped, ` +
    `${counts[where] ?? 0} result files`);
  for (const f of r.failed) console.error(`  ${where} ${f.id}: ${f.message}`);
  if (r.failed.length || !r.passed) failed = true;
}
process.exit(failed ? 1 : 0);
