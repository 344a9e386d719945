// Self-update on the real binary: a test build of the program (its updater reads the manifest
// address and the key from the environment and may use http to 127.0.0.1) runs from a copy in a
// temporary folder; a release server on 127.0.0.1 offers the same program built as 0.7.0, signed
// with a key pair this test makes.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, goToRoute, repoRoot, waitUntil, withSession } from '../harness.mjs';

const buildDir = process.env.ZAVO_BUILD_DIR ?? path.join(repoRoot, 'build');
const currentBuild = path.join(buildDir, 'tests', 'e2e', 'zavo_update_test_current');
const nextBuild = path.join(buildDir, 'tests', 'e2e', 'zavo_update_test_next');

// An Ed25519 key in the signing tool's text formats.
function makeKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const id = crypto.randomBytes(8);
  const file = `untrusted comment: minisign public key ${id.toString('hex')}\n${Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64')}\n`;
  return {
    id,
    privateKey,
    setting: Buffer.from(file).toString('base64'), // the form of the build setting
  };
}

// The Base64 of a prehashed signature file for `data`, as a manifest carries it. The trusted
// comment names the release the way the release script writes it.
function signatureOf(key, data, release = { version: '0.7.0', file: releaseFile('0.7.0') }) {
  const digest = crypto.createHash('blake2b512').update(data).digest();
  const signature = crypto.sign(null, digest, key.privateKey);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${release.file}\tversion:${release.version}\tplatform:linux-x86_64`;
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), key.privateKey);
  const file =
    'untrusted comment: signature from the e2e key\n' +
    `${Buffer.concat([Buffer.from('ED'), key.id, signature]).toString('base64')}\n` +
    `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
  return Buffer.from(file).toString('base64');
}

const releaseFile = (version) => `zavo-${version}-linux-x86_64.tar.gz`;

// The release archive: `program` as "zavo".
function packageOf(root, program) {
  const stage = path.join(root, 'stage');
  fs.mkdirSync(stage, { recursive: true });
  fs.copyFileSync(program, path.join(stage, 'zavo'));
  fs.chmodSync(path.join(stage, 'zavo'), 0o755);
  const out = path.join(root, 'zavo-0.7.0-linux-x86_64.tar.gz');
  const r = spawnSync('tar', ['-C', stage, '-czf', out, 'zavo']);
  assert.equal(r.status, 0, String(r.stderr));
  fs.rmSync(stage, { recursive: true });
  return fs.readFileSync(out);
}

// The release server. The package is sent in two halves; the second waits for `release()`, so the
// test can see the download in progress. `offer` may be changed between requests: the package,
// its signature, the version and file name the manifest announces, and `answer` and
// `manifestAnswer`, handlers that replace the package's and the manifest's answers.
async function startReleaseServer(pkg, signature, version = '0.7.0') {
  let release;
  let released;
  // Holds the second half of the next downloads until `release()`.
  const hold = () => (released = new Promise((resolve) => (release = resolve)));
  hold();
  const seen = [];
  const offer = { pkg, signature, version, file: releaseFile(version), answer: null, manifestAnswer: null };
  const server = http.createServer(async (req, res) => {
    seen.push(req.url);
    if (req.url === '/latest.json' && offer.manifestAnswer) {
      offer.manifestAnswer(req, res);
    } else if (req.url === '/latest.json') {
      const { port } = server.address();
      res.setHeader('Content-Type', 'application/json');
      res.end(
        JSON.stringify({
          version: offer.version,
          notes: 'A newer build',
          pub_date: new Date().toISOString(),
          platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${port}/${offer.file}`, signature: offer.signature } },
        }),
      );
    } else if (req.url === `/${offer.file}` && offer.answer) {
      offer.answer(req, res);
    } else if (req.url === `/${offer.file}`) {
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': offer.pkg.length });
      const half = Math.floor(offer.pkg.length / 2);
      res.write(offer.pkg.subarray(0, half));
      await released;
      res.end(offer.pkg.subarray(half));
    } else {
      res.writeHead(404).end('not here');
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    endpoint: `http://127.0.0.1:${server.address().port}/latest.json`,
    offer,
    seen,
    release: () => release(),
    hold,
    close: () => {
      release();
      server.closeAllConnections();
      server.close();
    },
  };
}

const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

function seedEnglish(s) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify({ language: 'en-US' }));
}

function bodyHas(page, text) {
  return page.waitForFunction((t) => document.body.innerText.includes(t), { timeout: LIMIT, polling: 'mutation' }, text);
}

// Clicks the about page's button with this label until `done` (a function run in the page)
// answers a value. The provider drops a request that finds an automatic check running: a button
// that is still enabled 3 s after the click was dropped and is clicked again. On a loaded machine
// several clicks may be dropped in a row, so the clicks together get a few waits' time.
async function clickUntil(page, label, done, what) {
  const find = (l) => [...document.querySelectorAll('main button')].find((b) => b.textContent === l && !b.disabled) ?? null;
  const deadline = Date.now() + 3 * LIMIT;
  while (Date.now() < deadline) {
    const button = await page.waitForFunction(find, { timeout: LIMIT, polling: 'mutation' }, label);
    await button.asElement().click();
    const outcome = await page.waitForFunction(
      (l, findSource, doneSource, since) => {
        const value = eval(doneSource)();
        if (value) return { value };
        if (Date.now() - since > 3000 && eval(findSource)(l)) return { retry: true };
        return null;
      },
      { timeout: LIMIT, polling: 100 },
      label,
      find.toString(),
      done.toString(),
      Date.now(),
    );
    const { value } = await outcome.jsonValue();
    if (value) return value;
  }
  throw new Error(`clicking "${label}" never led to ${what}`);
}

// Starts the copied test build against the release server and opens the about page. Its
// temporary folder (where the package is downloaded to) is `tmp`.
async function startCopiedApp(s, server, key) {
  seedEnglish(s);
  // In the home folder: the copy a user installed for themselves (root updates no other).
  const folder = path.join(s.dirs.home, 'app');
  const tmp = path.join(s.root, 'tmp');
  fs.mkdirSync(folder);
  fs.mkdirSync(tmp);
  const exe = path.join(folder, 'zavo');
  fs.copyFileSync(currentBuild, exe);
  fs.chmodSync(exe, 0o755);
  const page = await s.startApp([], {
    binary: exe,
    env: { ZAVO_TEST_UPDATER_ENDPOINT: server.endpoint, ZAVO_TEST_UPDATER_PUBKEY: key.setting, TMPDIR: tmp },
  });
  await goToRoute(page, '/setting/about/');
  await page.waitForFunction(() => document.querySelector('main h1')?.textContent === 'About', { timeout: LIMIT });
  assert.equal((await call(page, 'plugin:app|version')).value, '0.6.5');
  return { folder, tmp, exe, page };
}

const countOf = (text, what) => text.split(what).length - 1;

// Runs `body` against a release server offering 0.7.0, signed with the key that `signer` gives
// for the program's trusted key (that key itself by default), and the copied program started
// against it. With `held` the second half of each download waits for `server.release()`.
async function offeringRelease(s, { signer = (key) => key, held = false }, body) {
  const key = makeKey();
  const pkg = packageOf(s.root, nextBuild);
  const server = await startReleaseServer(pkg, signatureOf(signer(key), pkg));
  if (!held) server.release();
  try {
    return await body({ server, ...(await startCopiedApp(s, server, key)) });
  } finally {
    server.close();
  }
}

test('check offers the signed release; update now downloads it, replaces the file and restarts into it', () =>
  withSession((s) =>
    offeringRelease(s, { held: true }, async ({ server, folder, exe, page }) => {
      const oldSha = sha(exe);

      await clickUntil(page, 'Check for updates', () => document.body.innerText.includes('New version available: 0.7.0'), 'the offer');
      await bodyHas(page, '0.7.0');

      // Halfway through the download the button shows the share received.
      const shown = await clickUntil(
        page,
        'Update now',
        () => {
          const m = /Updating (\d+)%/.exec(document.querySelector('main')?.innerText ?? '');
          return m && Number(m[1]) >= 40 && Number(m[1]) < 100 && m[1];
        },
        'a progress figure of about half',
      );
      assert.ok(Number(shown) >= 40 && Number(shown) < 100, `progress shown: ${shown}%`);
      assert.equal(sha(exe), oldSha, 'nothing replaced before the download ends');
      server.release();

      // The program replaces itself and starts again from the file on disk: a second engine start.
      await s.app.waitForOutput('stderr', /DevTools listening[\s\S]*DevTools listening on (ws:\S+)/);
      assert.ok(s.app.running, 'the same process went on as the new program');
      const next = await s.reconnect('the new program\'s main page');
      assert.equal((await call(next, 'plugin:app|version')).value, '0.7.0');
      assert.equal(sha(exe), sha(nextBuild), 'the file is the new program');
      assert.equal(fs.readlinkSync(`/proc/${s.programPid()}/exe`), exe, 'running from the file on disk');
      await waitUntil(() => !fs.existsSync(path.join(folder, 'zavo.old')), 'the new program to remove zavo.old');
      assert.deepEqual(fs.readdirSync(folder), ['zavo']);
    }),
  ));

// Another key under the same key id: the same key id does not make it the same key.
function stranger(key) {
  const other = makeKey();
  other.id = key.id;
  return other;
}

test('a release signed by another key is not offered and the program file stays as it was', () =>
  withSession((s) =>
    offeringRelease(s, { signer: stranger }, async ({ server, folder, exe, page }) => {
      const oldSha = sha(exe);
      await clickUntil(page, 'Check for updates', () => document.body.innerText.includes('Update check failed'), 'the failed check');
      await bodyHas(page, 'The update package failed verification and was not installed.');
      assert.equal(await page.evaluate(() => document.body.innerText.includes('New version available')), false);
      const install = await call(page, 'plugin:updater|download_and_install');
      assert.equal(install.ok, false);
      assert.match(install.value, /signature/);
      assert.ok(!server.seen.includes(`/${releaseFile('0.7.0')}`), 'refused before the download');
      assert.equal(sha(exe), oldSha);
      assert.deepEqual(fs.readdirSync(folder), ['zavo']);
      assert.equal(countOf(s.app.stderr, 'DevTools listening'), 1, 'no restart');
      assert.equal((await call(page, 'plugin:app|version')).value, '0.6.5');
    }),
  ));

test('between the replacement and the restart, start at login and the restart use the file on disk', () =>
  withSession((s) =>
    offeringRelease(s, {}, async ({ exe, page }) => {
      // The updater's commands straight from the page, without the provider's restart.
      assert.deepEqual(await call(page, 'plugin:updater|check'), { ok: true, value: { version: '0.7.0', currentVersion: '0.6.5' } });
      assert.deepEqual(await call(page, 'plugin:updater|download_and_install'), { ok: true, value: null });
      assert.equal(sha(exe), sha(nextBuild));
      assert.equal(fs.readlinkSync(`/proc/${s.programPid()}/exe`), `${exe} (deleted)`, 'the old program runs on from the replaced file');

      assert.equal((await call(page, 'plugin:autostart|enable')).ok, true);
      const entry = fs.readFileSync(path.join(s.dirs.config, 'autostart', 'com.zavo.app.desktop'), 'utf8');
      assert.ok(entry.split('\n').includes(`Exec="${exe}" --silent`), entry);

      // Neither the answer nor the evaluation's may arrive before the process replaces itself.
      page
        .evaluate(() => {
          void window.__ZAVO_IPC__.call('plugin:process|restart', '{}');
        })
        .catch(() => undefined);
      await s.app.waitForOutput('stderr', /DevTools listening[\s\S]*DevTools listening on (ws:\S+)/);
      const next = await s.reconnect('the new program\'s main page');
      assert.equal((await call(next, 'plugin:app|version')).value, '0.7.0');
      assert.equal(fs.readlinkSync(`/proc/${s.programPid()}/exe`), exe);
    }),
  ));

test('only the offered release is installed, from the bytes downloaded', () =>
  withSession(async (s) => {
    const key = makeKey();
    // The genuinely signed package of the running version, announced as a newer one.
    const old = packageOf(s.root, currentBuild);
    const server = await startReleaseServer(old, signatureOf(key, old, { version: '0.6.5', file: releaseFile('0.6.5') }), '0.8.0');
    server.offer.file = releaseFile('0.6.5');
    server.release();
    try {
      const { exe, tmp, page } = await startCopiedApp(s, server, key);
      const oldSha = sha(exe);
      // Not offered: the check reads what the signature names, and the page says the check failed.
      const offered = await call(page, 'plugin:updater|check');
      assert.equal(offered.ok, false, JSON.stringify(offered));
      assert.match(offered.value, /signature is for version 0\.6\.5, but the manifest offers 0\.8\.0/);
      await clickUntil(page, 'Check for updates', () => document.body.innerText.includes('Update check failed'), 'the failed check');
      await bodyHas(page, 'The update package failed verification and was not installed.');
      assert.equal(await page.evaluate(() => document.body.innerText.includes('New version available')), false);
      const replay = await call(page, 'plugin:updater|download_and_install');
      assert.equal(replay.ok, false);
      assert.match(replay.value, /signature/);
      assert.equal(sha(exe), oldSha);
      assert.deepEqual(server.seen.filter((u) => u.endsWith('.tar.gz')), [], 'no package was fetched');

      // The real release; halfway through its download the file in the temporary folder is
      // replaced by another package.
      const pkg = packageOf(s.root, nextBuild);
      Object.assign(server.offer, { pkg, signature: signatureOf(key, pkg), version: '0.7.0', file: releaseFile('0.7.0') });
      server.hold();
      assert.equal((await call(page, 'plugin:updater|check')).value.version, '0.7.0');
      const installing = call(page, 'plugin:updater|download_and_install');
      const downloading = await waitUntil(() => {
        const name = fs.readdirSync(tmp).find((n) => n.startsWith('zavo-update-'));
        return name && fs.statSync(path.join(tmp, name)).size >= Math.floor(pkg.length / 2) && path.join(tmp, name);
      }, 'half of the package on disk');
      const other = packageOf(path.join(s.root, 'other'), currentBuild);
      fs.writeFileSync(path.join(tmp, 'swap'), other);
      fs.renameSync(path.join(tmp, 'swap'), downloading);
      server.release();
      assert.deepEqual(await installing, { ok: true, value: null });
      assert.equal(sha(exe), sha(nextBuild), 'the downloaded release is installed');
      assert.equal(countOf(s.app.stderr, 'DevTools listening'), 1, 'no restart');
    } finally {
      server.close();
    }
  }));

test('the about page names why an update was not installed', () =>
  withSession((s) =>
    offeringRelease(s, {}, async ({ server, folder, exe, page }) => {
      const oldSha = sha(exe);
      await clickUntil(page, 'Check for updates', () => document.body.innerText.includes('New version available: 0.7.0'), 'the offer');
      // clickUntil runs the source text of its condition in the page.
      const failsWith = (text) =>
        clickUntil(page, 'Update now', { toString: () => `() => document.body.innerText.includes(${JSON.stringify(text)})` }, text);

      const { port } = new URL(server.endpoint);
      server.offer.answer = (req, res) => res.writeHead(302, { Location: `http://127.0.0.1:${port}/elsewhere` }).end();
      await failsWith('The update server sent the download to an address that is not secure, so it was refused.');

      // A length above the package limit (1 GiB) ends the download before any byte.
      server.offer.answer = (req, res) => {
        res.writeHead(200, { 'Content-Length': String(2 ** 31) });
        res.end();
      };
      await failsWith('The update package is larger than allowed and was not installed.');

      // A download cut off halfway is not a missing network connection.
      server.offer.answer = (req, res) => {
        res.writeHead(200, { 'Content-Length': String(server.offer.pkg.length) });
        res.write(server.offer.pkg.subarray(0, Math.floor(server.offer.pkg.length / 2)), () => res.destroy());
      };
      await failsWith('The download stopped before it was complete. Try again.');
      server.offer.answer = (req, res) => res.writeHead(404).end('gone');
      await failsWith('The update package is missing on the update server. Try again later.');

      server.offer.answer = null;
      if (process.getuid() === 0) {
        fs.chownSync(exe, 65534, 65534);
        await failsWith('The program file belongs to another user or to the system. Update Zavo the same way you installed it.');
      } else {
        fs.chmodSync(folder, 0o555);
        await failsWith("You cannot write to the program's folder. Update Zavo the same way you installed it.");
        fs.chmodSync(folder, 0o755);
      }
      assert.equal(sha(exe), oldSha);

      // A manifest above its limit (1 MiB) is invalid release information, not a package too large.
      server.offer.manifestAnswer = (req, res) => res.end(JSON.stringify({ version: '9'.repeat(2 << 20) }));
      await clickUntil(page, 'Check for updates', () => document.body.innerText.includes('Update check failed'), 'the failed check');
      await bodyHas(page, "The update server's release information is invalid. Try again later.");
      assert.equal(countOf(s.app.stderr, 'DevTools listening'), 1, 'no restart');
    }),
  ));
