// libfaketime for the tests that move the program's wall clock (a resume, the clock set by hand)
// while its monotonic time runs on, as a user's machine does.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const LIBRARY = 'libfaketimeMT.so.1';

// The package's own list of its files (Debian's libfaketime, for whatever architecture).
function fromPackage() {
  const listed = spawnSync('dpkg', ['-L', 'libfaketime'], { encoding: 'utf8' });
  if (listed.status !== 0) return undefined;
  return listed.stdout.split('\n').find((file) => path.basename(file) === LIBRARY && fs.existsSync(file));
}

// The library folders and their per-architecture folders, with or without a "faketime" folder.
function fromFolders() {
  const folders = (root) => {
    try {
      return [root, ...fs.readdirSync(root, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => path.join(root, e.name))];
    } catch {
      return [];
    }
  };
  for (const root of ['/usr/local/lib', '/usr/lib', '/usr/lib64', '/lib', '/lib64']) {
    for (const folder of folders(root)) {
      for (const file of [path.join(folder, 'faketime', LIBRARY), path.join(folder, LIBRARY)]) {
        if (fs.existsSync(file)) return file;
      }
    }
  }
  return undefined;
}

let found;

// The path of libfaketime's library for programs with threads.
export function libfaketime() {
  found ??= fromPackage() ?? fromFolders();
  if (!found) throw new Error(`${LIBRARY} was found neither by dpkg nor in the library folders: install libfaketime (scripts/packages.txt)`);
  return found;
}

// A program's environment whose wall clock is off by what `file` holds ("+0", "+86400", "-1500":
// seconds), read again at every reading of the clock; its monotonic clock is left alone.
export function faketimeEnv(file) {
  return { LD_PRELOAD: libfaketime(), FAKETIME_TIMESTAMP_FILE: file, FAKETIME_NO_CACHE: '1', FAKETIME_DONT_FAKE_MONOTONIC: '1' };
}
