// Reporter of the Node tests (node --test --test-reporter=./tests/js/countingReporter.mjs):
// a dot per passed test and an X per failed one, then what the test files
// printed outside the tests, each failure with its error, and
// "N passed, N failed" alone on a line. Suites are not counted, the tests
// inside them are.
import { inspect } from 'node:util';

const isSuite = (data) => data.details?.type === 'suite';

export default async function* countingReporter(source) {
  let passed = 0;
  let failed = 0;
  let column = 0;
  const failures = [];
  const printed = new Map();  // file -> text
  const mark = (c) => {
    column += 1;
    return column % 80 === 0 ? `${c}\n` : c;
  };
  for await (const { type, data } of source) {
    if (type === 'test:pass' && !isSuite(data)) {
      passed += 1;
      yield mark('.');
    } else if (type === 'test:fail' && !isSuite(data)) {
      failed += 1;
      failures.push(data);
      yield mark('X');
    } else if (type === 'test:stderr' || type === 'test:stdout') {
      const file = data.file ?? 'a test file';
      printed.set(file, (printed.get(file) ?? '') + data.message);
    }
  }
  if (column % 80 !== 0) yield '\n';
  for (const [file, text] of printed) yield `\n${file} printed:\n${text}`;
  for (const f of failures) {
    const where = f.file ? ` (${f.file}${f.line ? `:${f.line}` : ''})` : '';
    yield `\nfailed: ${f.name}${where}\n${inspect(f.details?.error, { depth: 4 })}\n`;
  }
  yield `${passed} passed, ${failed} failed\n`;
}
