// A classic worker, as pages load long-running work: the emscripten script
// through importScripts, the loader through a dynamic import. The module's
// files are not beside this script, so the wasm file is located explicitly.
importScripts('/module/quorvex.js');

self.onmessage = async (event) => {
  try {
    const { runTables } = await import('/tests/browser/scenarios.mjs');
    const result = await runTables(event.data.tables, {
      factory: self.createQuorvexModule,
      locateFile: (file) => `/module/${file}`,
    });
    self.postMessage(result);
  } catch (e) {
    self.postMessage({ files: [], report: { passed: 0, failed: [{ id: 'worker', message: String(e && e.stack || e) }], skipped: 0 } });
  }
};
