// Fails unless a vitest JSON report (the path is the one argument) shows tests that all ran and
// passed: a suite whose tests are skipped, whether by a condition, .skip or .todo, or that
// finds no test at all, has tested nothing.
import fs from 'node:fs';

const report = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = report.testResults.flatMap((file) =>
  file.assertionResults.map((t) => ({ name: t.fullName, status: t.status })),
);
const notPassed = results.filter((t) => t.status !== 'passed');
if (results.length === 0 || notPassed.length > 0 || report.numTotalTests !== results.length) {
  console.error(
    results.length === 0
      ? 'every-test-ran: the report holds no test'
      : `every-test-ran: ${notPassed.length} of ${results.length} tests did not pass:\n` +
          notPassed.map((t) => `  ${t.status}: ${t.name}`).join('\n'),
  );
  process.exit(1);
}
console.log(`every-test-ran: all ${results.length} tests ran and passed`);
