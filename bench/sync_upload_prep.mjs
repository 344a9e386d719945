// The page's preparation of the sync upload after one drink, on histories of 1, 10 and 30 years
// (8 drinks a day), timed in node under the V8 switches of the program's pages (no optimising
// compilers) against the same work on the one-year history measured in the same run (target: at
// most 1.5x at 10 and 30 years): the changed day goes into the kept local days
// (LocalDayIndex.apply) and the room dates it touched are built and fingerprinted. Every round
// counts, the first (cold) one included. Beside it, for comparison, what the upload did before:
// regroup and fingerprint every day of the history.
//   node bench/sync_upload_prep.mjs        (after `npm ci` in web/)
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runInPageEngineMode } from './page_engine.mjs';

const engineFlags = runInPageEngineMode(import.meta.url);

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.join(here, '..', 'web');
const esbuild = createRequire(path.join(web, 'package.json'))('esbuild');

const bundle = await esbuild.build({
  stdin: { contents: `export { LocalDayIndex, bucketDaysByDate, fingerprint, uploadDate } from './src/sync/drinkDays';`, resolveDir: web, loader: 'ts' },
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
});
const lib = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].text).toString('base64')}`);

const DRINKS_A_DAY = 8;
const ROUNDS = 201;
const FULL_ROUNDS = 5;
const ZONE = 'Asia/Shanghai';

const pad = (n) => String(n).padStart(2, '0');
const keyOf = (d) => `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}`;

function day(index, drinks) {
  const date = new Date(Date.UTC(1996, 0, 1) + index * 86_400_000);
  const entries = [];
  for (let i = 0; i < drinks; i++) {
    const at = new Date(date.getTime() + (7 + (i % 8)) * 3_600_000 + i * 60_000);
    entries.push({ amount: 150 + 50 * (i % 4), timestamp: at.toISOString().replace('Z', '+00:00'), requestId: `manual:${index}-${i}`, type: 'water', tzOffset: null });
  }
  return { dateKey: keyOf(date), entries, revokedRequestIds: [], goal: 2000, legacyTotal: 0 };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The three histories are kept side by side and each round times one drink on each in turn, so a
// busy machine weighs on all three alike.
function setUp(years) {
  const days = years * 365;
  const history = Array.from({ length: days }, (_, i) => day(i, DRINKS_A_DAY));
  const index = new lib.LocalDayIndex();
  index.reset(ZONE, history);
  return { years, days, history, index, uploaded: new Map(), changed: [], full: [] };
}

// One drink on the last day (alternately one and two more than the day held): the changed day
// goes in, the room dates it touched are built and compared.
function oneDrink(s, round) {
  const drink = day(s.days - 1, DRINKS_A_DAY + 1 + (round % 2));
  const t0 = performance.now();
  let differs = 0;
  for (const date of s.index.apply([drink], [])) {
    const roomDay = s.index.roomDay(date);
    if (!roomDay) continue;
    const print = lib.fingerprint(roomDay);
    if (s.uploaded.get(date) !== print) {
      s.uploaded.set(date, print);
      differs++;
    }
  }
  s.changed.push(performance.now() - t0);
  if (differs === 0) throw new Error('the drink changed no room day');
}

function wholeHistory(s) {
  const t0 = performance.now();
  const prints = lib.bucketDaysByDate(s.history, lib.uploadDate(ZONE)).map(lib.fingerprint);
  s.full.push(performance.now() - t0);
  if (prints.length < s.days) throw new Error('the whole history was not regrouped');
}

const sets = [1, 10, 30].map(setUp);
for (let round = 0; round < ROUNDS; round++) for (const s of sets) oneDrink(s, round);
for (let round = 0; round < FULL_ROUNDS; round++) for (const s of sets) wholeHistory(s);
const figures = sets.map((s) => ({ years: s.years, changed: median(s.changed), cold: s.changed[0], longest: Math.max(...s.changed), full: median(s.full) }));
const base = figures[0].changed;
console.log(`node ${process.version} with ${engineFlags.join(' ')}`);
console.log(`sync upload preparation after one drink (medians of ${ROUNDS} rounds, the first, cold one included), ${DRINKS_A_DAY} drinks a day:`);
for (const f of figures) {
  console.log(
    `  ${String(f.years).padStart(2)} years: changed day ${f.changed.toFixed(3)} ms (cold ${f.cold.toFixed(3)} ms, longest ${f.longest.toFixed(3)} ms), ratio ${(f.changed / base).toFixed(2)}x vs 1 year; whole history (before) ${f.full.toFixed(1)} ms`,
  );
}
console.log('  (the cold round of 1 year, taken first, also compiles the code the other sizes then share)');
for (const f of figures.slice(1)) {
  const ratio = f.changed / base;
  console.log(`${f.years} years against 1 year: ${ratio.toFixed(2)}x (target: at most 1.5x) -> ${ratio <= 1.5 ? 'met' : 'NOT met'}`);
}
