// @vitest-environment node
// The import rules of the pages: no module reaches itself again through its imports (static, type
// or lazy import() alike), and the UI kit never imports the app frame above it.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cruise, type ICruiseResult, type IFlattenedRuleSet } from 'dependency-cruiser';
import { describe, expect, it } from 'vitest';

const WEB_DIR = fileURLToPath(new URL('..', import.meta.url));

const RULES: IFlattenedRuleSet = {
  forbidden: [
    {
      name: 'no-cycle',
      severity: 'error',
      comment: 'A module that reaches itself again through its imports, lazy import() included.',
      from: {},
      to: { circular: true },
    },
    {
      name: 'ui-below-frame',
      severity: 'error',
      comment: 'The UI kit sits below everything that uses it; the app frame is at the top.',
      from: { path: '^src/components/ui/' },
      to: { path: '^src/app/' },
    },
  ],
};

// Each broken rule as one line: the rule's name, then the import (or, for a cycle, the whole
// circle) that breaks it.
async function brokenRules(baseDir: string): Promise<string[]> {
  const { output } = await cruise(
    ['src'],
    {
      baseDir,
      validate: true,
      ruleSet: RULES,
      tsPreCompilationDeps: true,
      doNotFollow: { path: 'node_modules' },
      exclude: { path: 'node_modules' },
      outputType: 'json',
    },
    { extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] },
  );
  const result: ICruiseResult = typeof output === 'string' ? JSON.parse(output) : output;
  return result.summary.violations.map((v) =>
    v.cycle ? `${v.rule.name}: ${v.from} -> ${v.cycle.map((step) => step.name).join(' -> ')}` : `${v.rule.name}: ${v.from} -> ${v.to}`,
  );
}

describe('page imports', () => {
  it('hold the rules', async () => {
    expect(await brokenRules(WEB_DIR)).toEqual([]);
  });

  // Small trees that break one rule each, so a rule that can no longer fire (a pattern that no
  // longer matches a moved folder, a kind of import no longer read) shows here.
  it.each([
    [
      'a cycle closed by a lazy import',
      {
        'src/a.ts': "export const a = 1;\nexport const loadB = () => import('./b');\n",
        'src/b.ts': "import { a } from './a';\nexport const b = a + 1;\n",
      },
      ['no-cycle: src/a.ts -> src/b.ts -> src/a.ts'],
    ],
    [
      'a cycle through a type-only import',
      {
        'src/a.ts': "import type { B } from './b';\nexport interface A { b?: B }\n",
        'src/b.ts': "import type { A } from './a';\nexport interface B { a?: A }\n",
      },
      ['no-cycle: src/a.ts -> src/b.ts -> src/a.ts'],
    ],
    [
      'the UI kit importing the app frame',
      {
        'src/app/shell/theme.ts': "export const theme = 'dark';\n",
        'src/components/ui/toaster.ts': "import { theme } from '../../app/shell/theme';\nexport const toaster = theme;\n",
      },
      ['ui-below-frame: src/components/ui/toaster.ts -> src/app/shell/theme.ts'],
    ],
  ])('catch %s', async (_name, files, expected) => {
    const dir = mkdtempSync(join(tmpdir(), 'zavo-imports-'));
    try {
      for (const [path, text] of Object.entries(files)) {
        mkdirSync(dirname(join(dir, path)), { recursive: true });
        writeFileSync(join(dir, path), text);
      }
      expect((await brokenRules(dir)).sort()).toEqual(expected);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
