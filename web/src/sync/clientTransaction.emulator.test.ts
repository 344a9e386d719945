// The two shortcuts under the database client's public transaction, against the real Firestore and
// Auth emulators (tests/cloud/run.sh starts them; without their ports this file is skipped): a
// batched read must find what is there and still guard the commit, and a date noted absent must
// be written only while it is still absent. Either one breaking in a new release of the client
// loses the other device's drinks, which nothing else on the page would notice.
import { doc, getDoc, runTransaction, serverTimestamp, setDoc, type DocumentReference, type Firestore, type Transaction } from 'firebase/firestore';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { noteAbsent, readAllInTransaction } from './clientTransaction';
import { emulatorDevice, type Device } from './testing/emulatorDevice';

const firestorePort = Number(process.env.ZAVO_TEST_FIRESTORE_PORT);
const authPort = Number(process.env.ZAVO_TEST_AUTH_PORT);
const project = `demo-tx-${process.pid}`;
const ROOM = 'TXRM2345';

describe.skipIf(!(firestorePort > 0 && authPort > 0))("the database client's transaction shortcuts on the emulators", { timeout: 120_000 }, () => {
  let device: Device;
  let db: Firestore;
  let uid = '';

  // A drink day as this device writes it, holding the drinks of the given request ids.
  const day = (...ids: string[]) => ({
    entries: ids.map((requestId) => ({ amount: 250, timestamp: '2024-03-01T09:00:00.000Z', requestId, type: 'water' })),
    revokedRequestIds: [],
    goal: 0,
    legacyTotal: 0,
    updatedAt: serverTimestamp(),
    writerUid: uid,
  });
  const dayRef = (key: string) => doc(db, 'rooms', ROOM, 'drink', key);
  const idsOf = (data: unknown): string[] =>
    (((data as { entries?: { requestId: string }[] } | undefined)?.entries ?? []).map((e) => e.requestId) ?? []).sort();
  const stored = async (key: string) => idsOf((await getDoc(dayRef(key))).data());

  // The other device's day written straight into the emulator past the rules ("owner" is its admin).
  async function theirDay(key: string, requestId: string): Promise<void> {
    const url = `http://127.0.0.1:${firestorePort}/v1/projects/${project}/databases/(default)/documents/rooms/${ROOM}/drink/${key}`;
    const entry = {
      mapValue: {
        fields: {
          amount: { integerValue: '300' },
          timestamp: { stringValue: '2024-03-01T12:00:00.000Z' },
          requestId: { stringValue: requestId },
          type: { stringValue: 'water' },
        },
      },
    };
    const answer = await fetch(url, {
      method: 'PATCH',
      headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
      body: JSON.stringify({
        fields: {
          entries: { arrayValue: { values: [entry] } },
          writerUid: { stringValue: 'other-device' },
          updatedAt: { timestampValue: new Date().toISOString() },
        },
      }),
    });
    if (!answer.ok) throw new Error(`write of their day ${key}: ${answer.status} ${await answer.text()}`);
  }

  // The requests this page sends for the room's days, by kind.
  const sent = { reads: 0, commits: 0 };
  const proto = XMLHttpRequest.prototype;
  const { open, send } = proto;
  beforeEach(() => {
    sent.reads = sent.commits = 0;
    const urls = new WeakMap<XMLHttpRequest, string>();
    proto.open = function (this: XMLHttpRequest, ...args: Parameters<typeof open>) {
      urls.set(this, String(args[1]));
      return open.apply(this, args);
    } as typeof open;
    proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
      const url = urls.get(this) ?? '';
      if (typeof body === 'string' && body.includes(`/rooms/${ROOM}/drink/`)) {
        if (url.includes(':batchGet')) sent.reads++;
        if (url.includes(':commit')) sent.commits++;
      }
      return send.call(this, body);
    };
  });
  afterEach(() => {
    proto.open = open;
    proto.send = send;
  });

  beforeAll(async () => {
    device = await emulatorDevice('client-transaction', project, { firestore: firestorePort, auth: authPort });
    ({ db, uid } = device);
    await setDoc(doc(db, 'rooms', ROOM), { roomId: ROOM, members: [uid], primaryUid: uid, slots: { desktop: uid, mobile: '' } });
  });
  afterAll(async () => {
    await device.close();
  });

  it('a batched read finds every document in one request, and one written after it refuses the commit, which runs again', async () => {
    await setDoc(dayRef('20240301'), day('one'));
    await setDoc(dayRef('20240302'), day('two'));
    const refs = ['20240301', '20240302', '20240303'].map(dayRef);
    const found: string[][][] = [];
    let readsOfFirstTry = -1;
    await runTransaction(db, async (tx) => {
      const snaps = await readAllInTransaction(tx, refs);
      found.push(snaps.map((s) => (s.exists() ? idsOf(s.data()) : [])));
      if (found.length === 1) {
        readsOfFirstTry = sent.reads;
        // The other device writes the second day between this read and the commit.
        await theirDay('20240302', 'theirs');
      }
      // This device adds its drink to what it read.
      tx.set(refs[1]!, day(...idsOf(snaps[1]!.data()), 'mine'));
    });
    expect(await stored('20240302')).toEqual(['mine', 'theirs']);
    expect(found).toEqual([
      [['one'], ['two'], []],
      [['one'], ['theirs'], []],
    ]);
    expect(readsOfFirstTry).toBe(1);
  });

  it('a date noted absent is written without a read, and only while it is still absent', async () => {
    // Nobody writes it meanwhile: one commit, no read.
    const quiet = dayRef('20240310');
    let noted: boolean[] = [];
    await runTransaction(db, async (tx) => {
      noted.push(noteAbsent(tx, quiet));
      tx.set(quiet, day('mine'));
    });
    expect({ noted, reads: sent.reads, commits: sent.commits }).toEqual({ noted: [true], reads: 0, commits: 1 });
    expect(await stored('20240310')).toEqual(['mine']);

    // The other device writes it before the commit: the commit is refused, and the second try
    // reads it and keeps both drinks.
    const raced = dayRef('20240311');
    noted = [];
    await runTransaction(db, async (tx) => {
      if (noted.length === 0) {
        noted.push(noteAbsent(tx, raced));
        await theirDay('20240311', 'theirs');
        tx.set(raced, day('mine'));
        return;
      }
      const [snap] = await readAllInTransaction(tx, [raced]);
      noted.push(false);
      tx.set(raced, day(...idsOf(snap!.data()), 'mine'));
    });
    expect(await stored('20240311')).toEqual(['mine', 'theirs']);
    expect(noted).toEqual([true, false]);
  });

  it("without the client's own transaction the documents are read one request each and nothing is noted absent", async () => {
    await setDoc(dayRef('20240320'), day('one'));
    const refs = ['20240320', '20240321'].map(dayRef);
    let found: string[][] = [];
    let noted = true;
    await runTransaction(db, async (tx) => {
      // The public transaction alone, as a client without these private parts offers it.
      const publicOnly = { get: (ref: DocumentReference) => tx.get(ref) } as unknown as Transaction;
      noted = noteAbsent(publicOnly, refs[1]!);
      found = (await readAllInTransaction(publicOnly, refs)).map((s) => (s.exists() ? idsOf(s.data()) : []));
    });
    expect({ noted, found, reads: sent.reads }).toEqual({ noted: false, found: [['one'], []], reads: 2 });
  });
});
