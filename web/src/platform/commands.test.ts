// @vitest-environment node
// The pages' command table against the core's.
import { describe, expect, it } from 'vitest';
import { COMMANDS } from './commands';
import { contractSkipped, runContractDump } from './testing/coreContract';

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
