// @vitest-environment node
// Every source file of the pages, tests included, opens with a comment saying what it is for, as
// every file of the core does.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const REPO = fileURLToPath(new URL('../..', import.meta.url));

function sourcesUnder(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(join(REPO, dir), { withFileTypes: true })) {
    const path = `${dir}/${entry.name}`;
    if (entry.isDirectory()) out.push(...sourcesUnder(path));
    else if (/\.tsx?$/.test(entry.name)) out.push(path);
  }
  return out;
}

describe('web source files', () => {
  it('each opens with a comment on its first line', () => {
    const files = sourcesUnder('web/src');
    expect(files).toContain('web/src/sourceFiles.test.ts');
    const firstLine = (path: string) => readFileSync(join(REPO, path), 'utf8').split('\n', 1)[0] ?? '';
    const uncommented = files.filter((path) => !/^\s*(\/\/|\/\*)/.test(firstLine(path)));
    expect(uncommented).toEqual([]);
  });
});
