// Fails unless a suite's report shows tests that all ran and passed: a suite whose tests are
// skipped, whether by a condition, a skip inside the test, .skip or .todo, or that finds no test at
// all, has tested nothing. The only skips let through are those in tests/allowed-skips.txt.
//   node tests/every-test-ran.mjs <suite> ctest|vitest|node <report>
//     ctest: ctest's --output-junit file; vitest: its JSON report; node: node --test's TAP output
//   node tests/every-test-ran.mjs --list    prints the allowed skips
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const listFile = path.join(path.dirname(fileURLToPath(import.meta.url)), 'allowed-skips.txt');

function allowedSkips() {
  return fs
    .readFileSync(listFile, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '' && !line.startsWith('#'))
    .map((line) => {
      const [suite, name, reason] = line.split(' | ').map((part) => part?.trim());
      if (!suite || !name || !reason) throw new Error(`every-test-ran: ${listFile}: not "suite | test | reason": ${line}`);
      return { suite, name, reason };
    });
}

const xmlText = (s) =>
  s.replace(/&(lt|gt|quot|apos|amp|#\d+|#x[0-9a-f]+);/gi, (_, e) => {
    const named = { lt: '<', gt: '>', quot: '"', apos: "'", amp: '&' }[e.toLowerCase()];
    if (named) return named;
    return String.fromCodePoint(e[1].toLowerCase() === 'x' ? Number.parseInt(e.slice(2), 16) : Number(e.slice(1)));
  });

// Each reader answers every test of the report as { name, status }, status passed, skipped, failed
// or (a file) ran no test.
const readers = {
  ctest(text) {
    return [...text.matchAll(/<testcase\b([^>]*)>/g)].map(([, attributes]) => {
      const attribute = (key) => xmlText(new RegExp(`\\b${key}="([^"]*)"`).exec(attributes)?.[1] ?? '');
      const status = attribute('status');
      return { name: attribute('name'), status: status === 'run' ? 'passed' : status === 'fail' ? 'failed' : 'skipped' };
    });
  },
  vitest(text) {
    const report = JSON.parse(text);
    const tests = report.testResults.flatMap((file) =>
      file.assertionResults.map((t) => ({
        name: t.fullName,
        status: t.status === 'passed' || t.status === 'failed' ? t.status : 'skipped',
      })),
    );
    // A file that failed to load holds no results of its own.
    if (report.numTotalTests !== tests.length || report.testResults.some((f) => f.status === 'failed' && f.assertionResults.length === 0)) {
      tests.push({ name: '(a test file that did not load)', status: 'failed' });
    }
    return tests;
  },
  node(text) {
    // TAP test points at any depth: "ok 3 - name # SKIP why"; a parent counts as a test too.
    const tests = [];
    for (const [, not, raw, directive] of text.matchAll(/^\s*(not )?ok \d+ - (.*?)(?: # (SKIP|TODO)\b.*)?$/gm)) {
      const name = raw.replace(/\\#/g, '#').replace(/\\\\/g, '\\');
      // The runner names a test after its file only when the file ran no test of its own.
      const empty = !not && !directive && /\.test\.m?[jt]s$/.test(name);
      tests.push({ name, status: directive ? 'skipped' : not ? 'failed' : empty ? 'ran no test' : 'passed' });
    }
    // A file that ended before its tests ("tests 0" while the run failed) shows as a failure.
    const failed = Number(/^# fail (\d+)$/m.exec(text)?.[1] ?? 0) + Number(/^# cancelled (\d+)$/m.exec(text)?.[1] ?? 0);
    if (failed > 0 && !tests.some((t) => t.status === 'failed')) tests.push({ name: '(a failed test file)', status: 'failed' });
    return tests;
  },
};

const args = process.argv.slice(2);
if (args[0] === '--list') {
  const allowed = allowedSkips();
  console.log(
    allowed.length === 0
      ? 'every-test-ran: no test may skip (tests/allowed-skips.txt)'
      : `every-test-ran: tests that may skip (tests/allowed-skips.txt):\n${allowed.map((a) => `  ${a.suite}: ${a.name} (${a.reason})`).join('\n')}`,
  );
  process.exit(0);
}
const [suite, kind, reportFile] = args;
if (!readers[kind] || !reportFile) {
  console.error('usage: node tests/every-test-ran.mjs <suite> ctest|vitest|node <report> | --list');
  process.exit(2);
}
const tests = readers[kind](fs.readFileSync(reportFile, 'utf8'));
const allowed = allowedSkips().filter((a) => a.suite === suite);
const isAllowed = (t) => t.status === 'skipped' && allowed.some((a) => a.name === t.name);
const wrong = tests.filter((t) => t.status !== 'passed' && !isAllowed(t));
const ran = tests.filter((t) => t.status !== 'skipped').length;
if (tests.length === 0 || wrong.length > 0) {
  console.error(
    tests.length === 0
      ? `every-test-ran: ${suite}: no test ran`
      : `every-test-ran: ${suite}: ${wrong.length} of ${tests.length} tests did not run and pass:\n` +
          wrong.map((t) => `  ${t.status}: ${t.name}`).join('\n'),
  );
  process.exit(1);
}
const skipped = tests.filter(isAllowed);
console.log(
  `every-test-ran: ${suite}: ${ran} tests ran and passed` +
    (skipped.length > 0 ? `, ${skipped.length} skipped as allowed: ${skipped.map((t) => t.name).join(', ')}` : ''),
);
