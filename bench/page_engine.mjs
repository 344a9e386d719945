// The V8 switches the program gives its pages' engine (--js-flags in host/startup_env.cpp): the
// benches that time the pages' code in node run it under the same switches, so that node's
// optimising compilers, which the program's pages do without, do not flatter the figures.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export function pageEngineFlags() {
  const source = fs.readFileSync(path.join(here, '..', 'host', 'startup_env.cpp'), 'utf8');
  const found = /"--js-flags=([^"]+)"/.exec(source);
  if (!found) throw new Error("host/startup_env.cpp names no --js-flags: the pages' engine switches are unknown");
  return found[1].split(',');
}

// Runs the bench `script` (its import.meta.url) again under the pages' engine switches unless it
// already runs under them; answers the switches once it does. The parent ends with the child.
export function runInPageEngineMode(script) {
  const flags = pageEngineFlags();
  if (flags.every((f) => process.execArgv.includes(f))) return flags;
  const r = spawnSync(process.execPath, [...flags, ...process.execArgv, fileURLToPath(script), ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}
