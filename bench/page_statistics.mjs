// The statistics page's calculations on a 10-year history (3,650 days, 30,000 drinks), timed in
// node under the V8 switches of the program's pages (no optimising compilers) against a baseline
// measured in the same run: parsing that history's JSON text, the work the page does anyway to
// receive it. The first, cold run of each (the one a user meets on opening the page) is part of
// the figures. Each figure is one synchronous task of the page, so it is also checked against the
// 100 ms limit of a responsive page.
//   node bench/page_statistics.mjs        (after `npm ci` in web/)
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runInPageEngineMode } from './page_engine.mjs';

const engineFlags = runInPageEngineMode(import.meta.url);

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.join(here, '..', 'web');
const esbuild = createRequire(path.join(web, 'package.json'))('esbuild');

const entry = `
export { buildDayStats, analyzeDrinkPattern, buildDrinkHistoryCsv, lastNDays, todayKey } from './src/drinks/statistics';
export { buildWeeks, summarizePanel } from './src/drinks/statsFigures';
`;
const bundle = await esbuild.build({
  stdin: { contents: entry, resolveDir: web, loader: 'ts' },
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
});
const lib = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].text).toString('base64')}`);

const DAYS = 3650;
const ENTRIES = 30000;
const TYPES = ['water', 'tea', 'coffee', 'milk', 'juice', 'soup'];

function rfc3339(date) {
  const pad = (n) => String(n).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}` +
    `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`
  );
}

// A deterministic history: every day has a record, the drinks spread over the days.
function makeHistory() {
  let seed = 42;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const days = lib.lastNDays(DAYS);
  const history = {};
  let left = ENTRIES;
  days.forEach((day, i) => {
    const count = Math.round(left / (DAYS - i));
    left -= count;
    const entries = [];
    for (let n = 0; n < count; n += 1) {
      const at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 7 + Math.floor((n * 15) / Math.max(count, 1)), Math.floor(random() * 60));
      entries.push({ amount: 10 * (5 + Math.floor(random() * 30)), requestId: `manual:${i}-${n}`, timestamp: rfc3339(at), type: TYPES[n % TYPES.length] });
    }
    history[lib.todayKey(day)] = { entries, goal: 1500, schemaVersion: 1, total: entries.reduce((s, e) => s + e.amount, 0) };
  });
  return history;
}

// Every run counts, the first (cold) one included.
function time(fn, runs) {
  const samples = [];
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    fn();
    samples.push(performance.now() - start);
  }
  const cold = samples[0];
  samples.sort((a, b) => a - b);
  return { cold, median: samples[Math.floor(runs / 2)], max: samples[runs - 1] };
}

const history = makeHistory();
const text = JSON.stringify(history);
const pairs = Object.entries(history);
const RUNS = 25;

const baseline = time(() => JSON.parse(text), RUNS);

// One load of the page: 365 day stats, the pattern of the 365-day period, the year panel.
const year = lib.lastNDays(365);
const values = year.map((d) => history[lib.todayKey(d)]);
const load = time(() => {
  const stats = lib.buildDayStats(year, values, 1500);
  lib.analyzeDrinkPattern(year.map((d, i) => [lib.todayKey(d), values[i]]), 1500);
  lib.buildWeeks(stats);
  lib.summarizePanel(stats);
}, RUNS);

// The CSV export of the whole history.
let csvBytes = 0;
const csv = time(() => {
  csvBytes = lib.buildDrinkHistoryCsv(pairs, 1500, (key) => key).length;
}, RUNS);

const fmt = (ms) => `${ms.toFixed(2)} ms`;
console.log(`node ${process.version} with ${engineFlags.join(' ')}; ${RUNS} runs each, the cold one included`);
console.log(`history: ${DAYS} days, ${ENTRIES} drinks, ${(text.length / 1e6).toFixed(1)} MB of JSON; CSV ${(csvBytes / 1e6).toFixed(1)} M chars`);
console.log(`baseline  JSON.parse of the history      cold ${fmt(baseline.cold)}  median ${fmt(baseline.median)}`);
console.log(`page load (365 days, period 365)        cold ${fmt(load.cold)}  median ${fmt(load.median)}  max ${fmt(load.max)}  ratio ${(load.median / baseline.median).toFixed(2)}x baseline (cold ${(load.cold / baseline.cold).toFixed(2)}x)`);
console.log(`CSV export (whole history)              cold ${fmt(csv.cold)}  median ${fmt(csv.median)}  max ${fmt(csv.max)}  ratio ${(csv.median / baseline.median).toFixed(2)}x baseline (cold ${(csv.cold / baseline.cold).toFixed(2)}x)`);
const worst = Math.max(load.max, csv.max);
console.log(`longest single task ${fmt(worst)}: ${worst < 100 ? 'within' : 'OVER'} the 100 ms limit`);
