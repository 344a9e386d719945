// @vitest-environment node
// The pages' command table against the core's, and every page call going through it.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { COMMANDS } from './commands';
import { contractSkipped, pageSources, runContractDump } from './testing/coreContract';

interface CoreCommand {
  name: string;
  mode: 'sync' | 'async';
  args: Array<{ key: string; type: string }>;
}

describe.skipIf(contractSkipped)("the pages' commands and the core's command table", () => {
  const core = () => runContractDump<{ commands: CoreCommand[] }>('commands').commands;

  it('names every command as the core does, with the same argument keys and types', () => {
    const byName = new Map(core().map((c) => [c.name, c]));
    const differences: string[] = [];
    for (const [name, shape] of Object.entries(COMMANDS)) {
      const found = byName.get(name);
      if (!found) {
        differences.push(`${name}: not a core command`);
        continue;
      }
      const pages = Object.entries(shape.args as Record<string, string>)
        .map(([key, type]) => `${key}:${type}`)
        .sort();
      const theCore = found.args.map((a) => `${a.key}:${a.type}`).sort();
      if (pages.join(',') !== theCore.join(',')) {
        differences.push(`${name}: pages send {${pages.join(', ')}}, the core takes {${theCore.join(', ')}}`);
      }
    }
    expect(differences).toEqual([]);
  });
});

// The first argument of every `invoke(...)` call in the pages, outside the bridge and the table.
function bareInvokes(): string[] {
  const found: string[] = [];
  for (const { path, text } of pageSources()) {
    if (path === 'platform/ipc.ts' || path === 'platform/commands.ts') continue;
    const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 'invoke') {
        const first = node.arguments[0];
        const name = first && ts.isStringLiteralLike(first) ? first.text : first ? first.getText(source) : '';
        const line = source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
        if (!name.startsWith('plugin:')) found.push(`${path}:${line} invoke(${name})`);
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found;
}

describe('page calls', () => {
  it("reach the core's commands only through the typed table (the bridge's invoke is left to host facilities)", () => {
    expect(bareInvokes()).toEqual([]);
  });
});
