// Runs the core's contract printer (tests/contract/contract_dump.cpp) for the page tests that hold
// the pages to the core: the command table, the store file names and the rules both sides apply.
// `make test` names the program in ZAVO_CONTRACT_DUMP; without it the tests look in build/.
// ZAVO_CONTRACT_DUMP=skip leaves these tests out on purpose (they then show as skipped).
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB_SRC = fileURLToPath(new URL('../../', import.meta.url));
const DEFAULT_DUMP = fileURLToPath(new URL('../../../../build/tests/contract/zavo_contract_dump', import.meta.url));

export const contractSkipped = process.env.ZAVO_CONTRACT_DUMP === 'skip';

function dumpPath(): string {
  const named = process.env.ZAVO_CONTRACT_DUMP;
  const path = named && named !== '' ? named : DEFAULT_DUMP;
  if (!existsSync(path)) {
    throw new Error(
      `the core's contract printer ${path} is missing: build it with \`make native\`, name it in ZAVO_CONTRACT_DUMP, ` +
        'or set ZAVO_CONTRACT_DUMP=skip to leave these tests out on purpose',
    );
  }
  return path;
}

export function runContractDump<T>(what: 'commands' | 'store-files' | 'defaults' | 'judge' | 'figures' | 'csv' | 'texts', input?: unknown): T {
  const output = execFileSync(dumpPath(), [what], {
    input: input === undefined ? '' : JSON.stringify(input),
    encoding: 'utf8',
    timeout: 60_000,
  });
  return JSON.parse(output) as T;
}

// The pages' own source files (tests and test helpers left out), relative to src/.
export function pageSources(): Array<{ path: string; text: string }> {
  const out: Array<{ path: string; text: string }> = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'testing' && entry.name !== 'test') walk(full);
      } else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
        out.push({ path: relative(WEB_SRC, full), text: readFileSync(full, 'utf8') });
      }
    }
  };
  walk(WEB_SRC);
  return out.sort((a, b) => a.path.localeCompare(b.path));
}
