// redirect_stdout in the WebAssembly module: a fresh module instance of its
// own (the redirection moves that instance's standard output for good), the
// log read back through the loader's readFile.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadCaptured } from './support.mjs';

const greeting = '\nHello from tolmar1700\n-------------------------------------------\n';

function tableMatrix(q) {
  const values = Float32Array.from({ length: 16 }, (_, i) => (Math.floor(i / 4) + 1) * 10 + [0, 5, 20, 45][i % 4]);
  return q.writeMatrix(values, 4, 4);
}

test('redirect_stdout refuses folders, then moves the output into logs, through a link and to the null device', async () => {
  const { q, capture } = await loadCaptured();
  const FS = q.module.FS;
  FS.mkdir('/folder');
  FS.writeFile('/target.txt', 'untouched\n');
  FS.symlink('/target.txt', '/link.txt');
  for (const [name, why] of [['/missing-folder/log.txt', 'a missing folder'], ['/folder', 'a folder']]) {
    const r = capture(() => q.call('redirect_stdout', name));
    assert.equal(r.result, 0, why);
    assert.equal(r.err, `Failed to open ${name}for logging \n`, why);
    // Standard output keeps working.
    assert.equal(capture(() => q.call('print_memory')).out.includes('Current Pointer Memory state'), true, why);
  }
  assert.equal(q.readFile('/target.txt'), 'untouched\n');

  const table = tableMatrix(q);
  const first = capture(() => {
    assert.equal(q.call('redirect_stdout', ''), 1);
    q.call('test_matrix4x4', table);
  });
  assert.equal(first.out, '');
  const log = q.readFile('keflog.txt');
  assert.ok(log.startsWith(greeting), log);
  assert.ok(log.includes(' row = 0C [ 10 15 30 55 ]\n'), log);

  const second = capture(() => {
    assert.equal(q.call('redirect_stdout', '/second.txt'), 1);
    q.call('test_matrix4x4', table);
  });
  assert.equal(second.out, '');
  const log2 = q.readFile('/second.txt');
  assert.ok(log2.startsWith(greeting) && log2.includes('Sum = 0\n'), log2);
  assert.equal(q.readFile('keflog.txt'), log, 'the first log stops at the second redirection');
  assert.equal(q.readFile('/no-such-file'), null);

  // Through a symbolic link the log is the link's target; the null device
  // silences the library.
  const linked = capture(() => {
    assert.equal(q.call('redirect_stdout', '/link.txt'), 1);
    q.call('test_matrix4x4', table);
  });
  assert.equal(linked.out, '');
  const log3 = q.readFile('/target.txt');
  assert.ok(log3.startsWith(greeting) && log3.includes('Sum = 0\n'), log3);
  const silenced = capture(() => {
    assert.equal(q.call('redirect_stdout', '/dev/null'), 1);
    q.call('test_matrix4x4', table);
  });
  assert.equal(silenced.out, '');
  assert.equal(q.readFile('/target.txt'), log3, 'the linked log stops at the null device');
  q.free(table);
});
