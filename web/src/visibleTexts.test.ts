// @vitest-environment node
// Texts a user reads come from the dictionaries, in the user's language. Product source outside
// the dictionaries holds no Chinese or Japanese text (so nobody meets a Chinese fallback in
// another language), and amounts are spelt one way: "250 ml".
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const REPO = fileURLToPath(new URL('../..', import.meta.url));

// Dictionaries: one text per language and key. Every other file is scanned.
const DICTIONARIES = [
  /^web\/src\/i18n\/translations\//,
  // The core's dictionaries and the reminder's encouragement lines, one JSON file per language.
  /^core\/app\/texts\//,
  /^core\/reminders\/texts\//,
];
// Where a Han text is what every language shows: the language picker names each language in
// itself, and a Chinese meeting program's own name is matched against window titles.
const OWN_NAMES = [/^web\/src\/i18n\/locales\.ts$/, /^core\/app\/config_store\.cpp$/];

function filesUnder(dir: string, keep: (path: string) => boolean): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(join(REPO, dir), { withFileTypes: true })) {
    const path = `${dir}/${entry.name}`;
    if (entry.isDirectory()) {
      if (entry.name !== 'node_modules' && entry.name !== 'dist') out.push(...filesUnder(path, keep));
    } else if (keep(path)) {
      out.push(path);
    }
  }
  return out;
}

const isTest = (path: string) => /\.test\.tsx?$|\/test\/|\/testing\//.test(path);
const PRODUCT_SOURCE = [
  ...filesUnder('web/src', (p) => /\.tsx?$/.test(p) && !isTest(p)),
  ...['web/index.html', 'web/setting/index.html', 'web/reminder/index.html', 'web/widget/index.html'],
  ...filesUnder('core', (p) => /\.(cpp|hpp|json)$/.test(p)),
  ...filesUnder('host', (p) => /\.(cpp|hpp)$/.test(p)),
];

// The text without its comments ("//" and "/* */" in code, "<!-- -->" in HTML), lines kept.
function withoutComments(path: string, text: string): string {
  const blank = (m: string) => m.replace(/[^\n]/g, ' ');
  if (path.endsWith('.html')) return text.replace(/<!--[\s\S]*?-->/g, blank);
  return text.replace(/\/\*[\s\S]*?\*\//g, blank).replace(/(^|[^:'"\\])\/\/.*$/gm, (m, before: string) => before + blank(m.slice(before.length)));
}

// The lines of `text` (comments left out) where `pattern` matches, as "path:line: text".
function linesMatching(path: string, text: string, pattern: RegExp): string[] {
  return withoutComments(path, text)
    .split('\n')
    .flatMap((line, i) => (pattern.test(line) ? [`${path}:${i + 1}: ${line.trim()}`] : []));
}

const HAN_OR_KANA = /[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]/;
// "250ml", "{amount}ml", "${n}ml", "+{amount}ml를": a number glued to its unit.
const GLUED_UNIT = /[0-9}]ml(?![A-Za-z])/;
// Rules that cut a word between any two letters: "break-all" even where the word would fit the
// next line ("Tag/e"), "overflow-wrap: anywhere" by letting a flex or grid box shrink to one letter
// ("Systembenachrichtigu/ngen"). "break-words" breaks only a word longer than a whole line.
const WORD_CUTTING = /break-all|overflow-wrap:\s*anywhere/;
// Where the text may be a file path or an address longer than any line and the box must not grow
// for it: a toast's description, whose width the title sets.
const MAY_CUT_WORDS = ["web/src/components/ui/sonner.tsx: description: '[overflow-wrap:anywhere]',"];

describe('texts a user reads', () => {
  it('finds the faults it is meant to find', () => {
    const code = "const label = '凌晨';\n// 注释\n/* 注释 */ const x = 1;\nconst url = 'https://x'; // 注释";
    expect(linesMatching('a.ts', code, HAN_OR_KANA)).toEqual(["a.ts:1: const label = '凌晨';"]);
    expect(linesMatching('a.html', '<!-- 注释 -->\n<title>喝水提醒</title>', HAN_OR_KANA)).toEqual(['a.html:2: <title>喝水提醒</title>']);
    expect(['+{amount}ml', '750ml', '+{amount}ml를', '+{amount} ml · 250 ml', 'html'].map((t) => GLUED_UNIT.test(t))).toEqual([true, true, true, false, false]);
    expect(
      ['className="break-all"', '[overflow-wrap:anywhere]', 'overflow-wrap: anywhere;', 'break-words', 'break-keep'].map((t) => WORD_CUTTING.test(t)),
    ).toEqual([true, true, true, false, false]);
  });

  it('hold no Chinese or Japanese outside the dictionaries and comments', () => {
    const scanned = PRODUCT_SOURCE.filter((p) => !DICTIONARIES.some((d) => d.test(p)) && !OWN_NAMES.some((o) => o.test(p)));
    expect(scanned.length).toBeGreaterThan(100);
    const found = scanned.flatMap((p) => linesMatching(p, readFileSync(join(REPO, p), 'utf8'), HAN_OR_KANA));
    expect(found).toEqual([]);
  });

  it('spell an amount "250 ml" in every language and on every screen', () => {
    const files = PRODUCT_SOURCE.filter((p) => p.startsWith('web/') || /^core\/[a-z_]+\/texts\//.test(p));
    const found = files.flatMap((p) => linesMatching(p, readFileSync(join(REPO, p), 'utf8'), GLUED_UNIT));
    expect(found).toEqual([]);
  });

  it('keep their words whole: no box cuts a word between two letters where the word fits a line', () => {
    const files = PRODUCT_SOURCE.filter((p) => p.startsWith('web/'));
    const found = files
      .flatMap((p) => linesMatching(p, readFileSync(join(REPO, p), 'utf8'), WORD_CUTTING))
      .map((line) => line.replace(/:\d+: /, ': '))
      .filter((line) => !MAY_CUT_WORDS.includes(line));
    expect(found).toEqual([]);
  });
});
