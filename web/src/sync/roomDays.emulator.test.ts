// The room provider's drink days against the real Firestore and Auth emulators (tests/cloud/run.sh
// starts them; without their ports this file is skipped): what the listeners bring and the
// client keeps, the pages read by write time, the uploads' transactions, and a room held after
// an offline start. The provider runs as this page's anonymous user; the other device is played
// with the plain database client under an anonymous user of its own
// (testing/providerOnEmulators.ts).
import {
  arrayUnion,
  collection,
  disableNetwork,
  doc,
  enableNetwork,
  getCountFromServer,
  getDoc,
  getDocsFromCache,
  serverTimestamp,
  setDoc,
  updateDoc,
  writeBatch,
  type QuerySnapshot,
} from 'firebase/firestore';
import { getCloudDb } from '../cloud/account/cloudDb';
import { beforeAll, describe, expect, it } from 'vitest';
import type { FakeBridge } from '../platform/testing/fakeBridge';
import type { Device } from './testing/emulatorDevice';
import { onEmulators, providerOnEmulators, WAIT_LIMIT } from './testing/providerOnEmulators';

const project = `demo-days-${process.pid}`;

type Provider = import('./firebaseSyncProvider').FirebaseSyncProvider;

describe.skipIf(!onEmulators)("room provider's drink days on the emulators", { timeout: WAIT_LIMIT + 60_000 }, () => {
  const { parts, documentsUrl, adminRead, otherRoom, storedRoom, ownDaysAsAtStart } = providerOnEmulators(project);
  let provider: Provider;
  let bridge: FakeBridge;
  let other: Device;
  beforeAll(() => {
    ({ provider, bridge, other } = parts());
  });

  // Days the other device wrote over the past day, two minutes apart, one drink each, past the
  // rules (so their write times can be in the past), in one commit.
  async function oldDays(roomId: string, writer: string, keys: string[]): Promise<void> {
    const base = `projects/${project}/databases/(default)/documents`;
    const first = Date.now() - 24 * 3_600_000;
    const writes = keys.map((key, i) => ({
      update: {
        name: `${base}/rooms/${roomId}/drink/${key}`,
        fields: {
          entries: {
            arrayValue: {
              values: [
                {
                  mapValue: {
                    fields: {
                      amount: { integerValue: '250' },
                      timestamp: { stringValue: `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T09:00:00.000Z` },
                      requestId: { stringValue: `old-${key}` },
                      type: { stringValue: 'water' },
                    },
                  },
                },
              ],
            },
          },
          revokedRequestIds: { arrayValue: {} },
          goal: { integerValue: '0' },
          legacyTotal: { integerValue: '0' },
          writerUid: { stringValue: writer },
          updatedAt: { timestampValue: new Date(first + i * 120_000).toISOString() },
        },
      },
    }));
    const answer = await fetch(`${documentsUrl()}:commit`, {
      method: 'POST',
      headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
      body: JSON.stringify({ writes }),
    });
    if (!answer.ok) throw new Error(`commit of old days: ${answer.status} ${await answer.text()}`);
  }

  it('a drink after the first sync brings only its day, and a restart listens from the stored stamp', async () => {
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    const { DayDownload } = await import('./dayDownload');
    const keys = Array.from({ length: 300 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10).replace(/-/g, ''));
    await otherRoom('HISTR234', 'HSTTC234', { desktop: '', mobile: other.uid }, 'mobile');
    await oldDays('HISTR234', other.uid, keys);
    const merged: string[] = [];
    bridge.handle('sync_merge_remote_days', (args) => {
      const days = args.days as Array<{ dateKey: string }>;
      merged.push(...days.map((d) => d.dateKey));
      return { changedDays: days.length, addedEntries: days.length, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    // The documents each snapshot of the drink listener holds.
    const held: number[] = [];
    const original = DayDownload.prototype.onDrinkSnapshot;
    DayDownload.prototype.onDrinkSnapshot = function (this: InstanceType<typeof DayDownload>, snap) {
      // (Listened to on the page here: a database snapshot.)
      held.push((snap as QuerySnapshot).size);
      return original.call(this, snap);
    };
    const later = new FirebaseSyncProvider();
    try {
      expect(await provider.beginJoin('HSTTC234')).toMatchObject({ remoteDays: 300, remoteEntries: 300 });
      await provider.confirmJoin();
      await expect.poll(() => new Set(merged).size, { timeout: WAIT_LIMIT }).toBe(300);
      // The preview and the first sync read the days past the page's database client, which keeps
      // none of them (it works over all it keeps on each later query and change of the room).
      expect((await getDocsFromCache(collection(getCloudDb()!, 'rooms', 'HISTR234', 'drink'))).size).toBe(0);
      // The other device writes once the drink listener has given its first answer: the emulator
      // answers a listen begun a few ms before a matching commit and pushes that commit over the
      // one stream at once, now and then garbling it, and the client then waits 30-90 s before
      // listening again (more than once in a row on a loaded machine).
      await expect.poll(() => held.length, { timeout: WAIT_LIMIT }).toBeGreaterThan(0);

      const drink = async (key: string, via: Provider = provider) => {
        held.length = 0;
        merged.length = 0;
        await setDoc(doc(other.db, 'rooms', 'HISTR234', 'drink', key), {
          entries: [{ amount: 300, timestamp: `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T10:00:00.000Z`, requestId: `new-${key}`, type: 'water' }],
          revokedRequestIds: [],
          goal: 0,
          legacyTotal: 0,
          updatedAt: serverTimestamp(),
          writerUid: other.uid,
        });
        try {
          await expect.poll(() => merged.includes(key), { timeout: WAIT_LIMIT }).toBe(true);
        } catch (error) {
          // Seen once in a while on a loaded machine: say where the page's exchange stood.
          const parts = (via as unknown as { exchange: { shared: Record<string, unknown>; download: Record<string, unknown> } }).exchange;
          const [x, down] = [parts.shared, parts.download];
          const size = (m: unknown) => (m as Map<string, unknown>).size;
          const where = {
            downloading: x.downloading,
            uploading: x.uploading,
            incoming: size(x.incoming),
            held: size(x.held),
            snapshots: held.length,
            watchedSince: down.watchedSince,
            listening: down.unwatch !== null,
            stamp: down.stamp,
            listenedFrom: down.listenedFrom,
          };
          throw new Error(`${(error as Error).message}; the exchange: ${JSON.stringify(where)}`);
        }
      };
      await drink('20240601');
      expect(Math.max(...held)).toBeLessThanOrEqual(5);
      expect(merged).toEqual(['20240601']);

      // A restart of this page: the stored room and stamp; the old days are not read again.
      held.length = 0;
      merged.length = 0;
      await later.restore('desktop');
      await expect.poll(() => later.isListening(), { timeout: WAIT_LIMIT }).toBe(true);
      await expect.poll(() => held.length, { timeout: WAIT_LIMIT }).toBeGreaterThan(0);
      await drink('20240602', later);
      expect(Math.max(...held)).toBeLessThanOrEqual(5);
      // Of the old days only what lies within the margin before the stamp may come again: the
      // newest one (they were written two minutes apart), whenever its merge lands.
      expect(merged.filter((k) => k.startsWith('2023') && k !== keys[keys.length - 1])).toEqual([]);
    } finally {
      DayDownload.prototype.onDrinkSnapshot = original;
      later.dispose();
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('a burst of heavy days comes through listeners of a few documents each, the days of one commit included', async () => {
    const { DayDownload } = await import('./dayDownload');
    const { RELISTEN_ENTRIES } = await import('./exchangeLimits');
    await otherRoom('BURST234', 'BRSTC234', { desktop: '', mobile: other.uid }, 'mobile');
    await oldDays('BURST234', other.uid, ['20230101', '20230102']);
    const merged = new Set<string>();
    bridge.handle('sync_merge_remote_days', (args) => {
      const days = args.days as Array<{ dateKey: string }>;
      for (const d of days) merged.add(d.dateKey);
      return { changedDays: days.length, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    // The drinks each snapshot of the drink listener holds, and the days the listeners brought.
    const heldDrinks: number[] = [];
    const listened = new Set<string>();
    const original = DayDownload.prototype.onDrinkSnapshot;
    DayDownload.prototype.onDrinkSnapshot = function (this: InstanceType<typeof DayDownload>, snap) {
      heldDrinks.push((snap as QuerySnapshot).docs.reduce((n, d) => n + (d.data().entries?.length ?? 0), 0));
      for (const change of snap.docChanges()) listened.add(change.doc.id);
      return original.call(this, snap);
    };
    try {
      await provider.beginJoin('BRSTC234');
      await provider.confirmJoin();
      await expect.poll(() => merged.has('20230101') && merged.has('20230102'), { timeout: WAIT_LIMIT }).toBe(true);
      await expect.poll(() => heldDrinks.length, { timeout: WAIT_LIMIT }).toBeGreaterThan(0);
      // Sixty days of 200 drinks in one commit (one write time for all), then forty light ones.
      const day = (key: string, drinks: number) => ({
        entries: Array.from({ length: drinks }, (_, j) => ({
          amount: 50,
          timestamp: `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T10:${String(j % 60).padStart(2, '0')}:00.000Z`,
          requestId: `burst-${key}-${j}`,
          type: 'water',
        })),
        revokedRequestIds: [],
        goal: 0,
        legacyTotal: 0,
        updatedAt: serverTimestamp(),
        writerUid: other.uid,
      });
      const keys = (month: number, n: number) =>
        Array.from({ length: n }, (_, i) => new Date(Date.UTC(2024, month, 1) + i * 86_400_000).toISOString().slice(0, 10).replace(/-/g, ''));
      const heavy = keys(0, 60);
      const light = keys(4, 40);
      const batch = writeBatch(other.db);
      for (const key of heavy) batch.set(doc(other.db, 'rooms', 'BURST234', 'drink', key), day(key, 200));
      await batch.commit();
      for (const key of light) await setDoc(doc(other.db, 'rooms', 'BURST234', 'drink', key), day(key, 1));
      await expect.poll(() => [...heavy, ...light].filter((k) => merged.has(k)).length, { timeout: WAIT_LIMIT }).toBe(100);
      // All of them came through the listeners (not the reading a minute later), none of which held
      // more than about a transaction's worth of drinks at once.
      expect([...heavy, ...light].filter((k) => !listened.has(k))).toEqual([]);
      expect(Math.max(...heldDrinks)).toBeLessThanOrEqual(RELISTEN_ENTRIES);
    } finally {
      DayDownload.prototype.onDrinkSnapshot = original;
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('the days written within a span of time are read page by page, each once, ties of one commit included', async () => {
    const { RoomMembership } = await import('./roomMembership');
    const keys = Array.from({ length: 12 }, (_, i) => `202301${String(i + 1).padStart(2, '0')}`);
    await otherRoom('WRITN234', 'WRTNC234', { desktop: '', mobile: other.uid }, 'mobile');
    // Twelve days two minutes apart, then five more written in one commit (one write time).
    await oldDays('WRITN234', other.uid, keys);
    const batch = writeBatch(other.db);
    const tied = Array.from({ length: 5 }, (_, i) => `202302${String(i + 1).padStart(2, '0')}`);
    for (const key of tied)
      batch.set(doc(other.db, 'rooms', 'WRITN234', 'drink', key), {
        entries: [],
        revokedRequestIds: [],
        goal: 0,
        legacyTotal: 0,
        updatedAt: serverTimestamp(),
        writerUid: other.uid,
      });
    await batch.commit();
    const membership = new RoomMembership({ clock: {} as never, getDb: () => other.db, uid: () => other.uid });
    const all = await membership.drinksWritten('WRITN234', 0, Date.now() + 3_600_000, null, 100);
    const at = (d: { data: Record<string, unknown> }) => (d.data.updatedAt as { toMillis: () => number }).toMillis();
    expect(all.map((d) => d.id)).toEqual([...keys, ...tied]);
    // From the fourth day's write to the tied commit's, three at a time.
    const from = at(all[3]!);
    const to = at(all[all.length - 1]!);
    const read: string[] = [];
    let after = null;
    for (;;) {
      const page = await membership.drinksWritten('WRITN234', from, to, after, 3);
      read.push(...page.map((d) => d.id));
      if (page.length < 3) break;
      after = page[page.length - 1]!;
    }
    expect(read).toEqual([...keys.slice(3), ...tied]);
    // Bounds are kept at both ends.
    const middle = await membership.drinksWritten('WRITN234', at(all[2]!), at(all[5]!), null, 100);
    expect(middle.map((d) => d.id)).toEqual(keys.slice(2, 6));
  });

  it('the days that pass through the drink listener are not kept by the database client once it lets them go', async () => {
    const { RELISTEN_DOCS } = await import('./exchangeLimits');
    // This device's 300 days go up into a room whose other member has written nothing: they pass
    // through the listener, which listens to that room whole.
    const keys = Array.from({ length: 300 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10));
    const days = keys.map((date) => ({
      dateKey: date.replace(/-/g, ''),
      entries: [{ amount: 50, timestamp: `${date}T06:00:00.000Z`, requestId: `own-${date}`, type: 'water', tzOffset: 0 }],
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
    }));
    bridge.handle('sync_export_changed_days', () => ({ cursor: '3.1', full: true, days, removed: [] }));
    bridge.handle('sync_merge_remote_days', () => ({ changedDays: 0, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] }));
    await otherRoom('CACHE234', 'CCHTC234', { desktop: '', mobile: other.uid }, 'mobile');
    const roomDays = async () => (await getCountFromServer(collection(other.db, 'rooms', 'CACHE234', 'drink'))).data().count;
    const cached = async () => (await getDocsFromCache(collection(getCloudDb()!, 'rooms', 'CACHE234', 'drink'))).size;
    try {
      await provider.beginJoin('CCHTC234');
      await provider.confirmJoin();
      await expect.poll(roomDays, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(300);
      // At most the listener's window stays, and nothing once no listener is left.
      await expect.poll(cached, { timeout: WAIT_LIMIT, interval: 1_000 }).toBeLessThanOrEqual(RELISTEN_DOCS);
      await provider.unbind({ keepCloudData: true });
      await expect.poll(cached, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(0);
    } finally {
      ownDaysAsAtStart();
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('heavy local days go up in transactions the database takes: 400 days of 200 drinks', async () => {
    const keys = Array.from({ length: 400 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10));
    const days = keys.map((date) => ({
      dateKey: date.replace(/-/g, ''),
      entries: Array.from({ length: 200 }, (_, j) => ({
        amount: 50,
        timestamp: `${date}T${String(6 + Math.floor(j / 60)).padStart(2, '0')}:${String(j % 60).padStart(2, '0')}:00.000Z`,
        requestId: `heavy-${date}-${j}`,
        type: 'water',
        tzOffset: 0,
      })),
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
    }));
    bridge.handle('sync_export_changed_days', () => ({ cursor: '2.1', full: true, days, removed: [] }));
    await otherRoom('HEAVY234', 'HVYTC234', { desktop: '', mobile: other.uid }, 'mobile');
    const roomDays = async () => (await getCountFromServer(collection(other.db, 'rooms', 'HEAVY234', 'drink'))).data().count;
    try {
      await provider.beginJoin('HVYTC234');
      await provider.confirmJoin();
      await expect.poll(roomDays, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(400);
      expect(provider.getState().error).toBeFalsy();
    } finally {
      ownDaysAsAtStart();
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('an upload reads the days of each transaction in one request, and a day the other device writes meanwhile keeps both drinks', async () => {
    const keys = Array.from({ length: 450 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10));
    const entry = (date: string, id: string) => ({ amount: 250, timestamp: `${date}T09:00:00.000Z`, requestId: id, type: 'water', tzOffset: 0 });
    const days = keys.map((date) => ({
      dateKey: date.replace(/-/g, ''),
      entries: [entry(date, `mine-${date}`)],
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
    }));
    bridge.handle('sync_export_changed_days', () => ({ cursor: '3.1', full: true, days, removed: [] }));
    bridge.handle('sync_merge_remote_days', (args) => ({ changedDays: (args.days as unknown[]).length, rejectedDays: 0, refusedDays: [], coveredDays: [] }));
    await otherRoom('RACER234', 'RACEC234', { desktop: '', mobile: other.uid }, 'mobile');
    const roomDays = async () => (await getCountFromServer(collection(other.db, 'rooms', 'RACER234', 'drink'))).data().count;
    const proto = XMLHttpRequest.prototype;
    const { open, send } = proto;
    try {
      await provider.beginJoin('RACEC234');
      await provider.confirmJoin();
      // The requests this page sends for the room's days; the commit of the second transaction waits
      // until the other device has written one of its days (after this page read it).
      const urls = new WeakMap<XMLHttpRequest, string>();
      let dayReads = 0;
      let raced = false;
      proto.open = function (this: XMLHttpRequest, ...args: Parameters<typeof open>) {
        urls.set(this, String(args[1]));
        return open.apply(this, args);
      } as typeof open;
      proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
        const url = urls.get(this) ?? '';
        const days = typeof body === 'string' && body.includes('/rooms/RACER234/drink/');
        if (days && url.includes(':batchGet')) dayReads++;
        if (days && url.includes(':commit') && !raced && (body as string).includes('/drink/20240210"')) {
          raced = true;
          const write = setDoc(doc(other.db, 'rooms', 'RACER234', 'drink', '20240210'), {
            entries: [{ amount: 300, timestamp: '2024-02-10T12:00:00.000Z', requestId: 'theirs-2024-02-10', type: 'water' }],
            revokedRequestIds: [],
            goal: 0,
            legacyTotal: 0,
            updatedAt: serverTimestamp(),
            writerUid: other.uid,
          });
          void write.finally(() => send.call(this, body));
          return;
        }
        return send.call(this, body);
      };
      await expect.poll(roomDays, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(450);
      await expect.poll(() => provider.getState().syncing, { timeout: WAIT_LIMIT }).toBe(false);
      expect(raced).toBe(true);
      const both = (await getDoc(doc(other.db, 'rooms', 'RACER234', 'drink', '20240210'))).data();
      expect(((both?.entries ?? []) as Array<{ requestId: string }>).map((e) => e.requestId).sort()).toEqual(['mine-2024-02-10', 'theirs-2024-02-10']);
      // Two transactions (400 and 50 days) and the second one's second try.
      expect(dayReads).toBeGreaterThanOrEqual(3);
      expect(dayReads).toBeLessThanOrEqual(4);
      expect(provider.getState().error).toBeFalsy();
    } finally {
      proto.open = open;
      proto.send = send;
      ownDaysAsAtStart();
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('the first upload into a room it made reads nothing, and a day the other device wrote meanwhile refuses the commit and keeps both drinks', async () => {
    const keys = Array.from({ length: 450 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10));
    const entry = (date: string, id: string) => ({ amount: 250, timestamp: `${date}T09:00:00.000Z`, requestId: id, type: 'water', tzOffset: 0 });
    const days = keys.map((date) => ({
      dateKey: date.replace(/-/g, ''),
      entries: [entry(date, `mine-${date}`)],
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
    }));
    const merged: string[] = [];
    bridge.handle('sync_export_changed_days', () => ({ cursor: '4.1', full: true, days, removed: [] }));
    bridge.handle('sync_merge_remote_days', (args) => {
      for (const d of args.days as { entries: { requestId: string }[] }[]) merged.push(...d.entries.map((e) => e.requestId));
      return { changedDays: (args.days as unknown[]).length, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    const proto = XMLHttpRequest.prototype;
    const { open, send } = proto;
    // The requests this page sends for the room's days; the first commit holding 2024-02-10 waits
    // until the other device has joined and written that day.
    const urls = new WeakMap<XMLHttpRequest, string>();
    let dayReads = 0;
    let commits = 0;
    let raced: Promise<void> | null = null;
    let roomId = '';
    proto.open = function (this: XMLHttpRequest, ...args: Parameters<typeof open>) {
      urls.set(this, String(args[1]));
      return open.apply(this, args);
    } as typeof open;
    proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
      const url = urls.get(this) ?? '';
      // (The upload may begin before createRoom answers: the room is taken from the request.)
      const room = typeof body === 'string' ? /\/rooms\/([^/]+)\/drink\//.exec(body)?.[1] : undefined;
      if (room !== undefined && roomId === '') roomId = room;
      const dayDocs = room !== undefined && room === roomId;
      if (dayDocs && url.includes(':batchGet')) dayReads++;
      if (dayDocs && url.includes(':commit')) commits++;
      if (dayDocs && url.includes(':commit') && raced === null && (body as string).includes('/drink/20240210"')) {
        const roomRef = doc(other.db, 'rooms', roomId);
        raced = (async () => {
          // (Read past the rules: this page's own client waits for the commit held here.)
          const inviteCode = JSON.parse((await adminRead(`rooms/${roomId}`)).slice(4)).fields.inviteCode.stringValue as string;
          await updateDoc(roomRef, { members: arrayUnion(other.uid), joinCode: inviteCode, 'slots.mobile': other.uid });
          await setDoc(doc(roomRef, 'drink', '20240210'), {
            entries: [{ amount: 300, timestamp: '2024-02-10T12:00:00.000Z', requestId: 'theirs-2024-02-10', type: 'water' }],
            revokedRequestIds: [],
            goal: 0,
            legacyTotal: 0,
            updatedAt: serverTimestamp(),
            writerUid: other.uid,
          });
        })();
        void raced.finally(() => send.call(this, body));
        return;
      }
      return send.call(this, body);
    };
    try {
      const created = (await provider.createRoom()).roomId;
      const roomDays = async () => (await getCountFromServer(collection(other.db, 'rooms', roomId, 'drink'))).data().count;
      await expect.poll(() => raced !== null, { timeout: WAIT_LIMIT }).toBe(true);
      expect(roomId).toBe(created);
      await raced;
      await expect.poll(roomDays, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(450);
      await expect.poll(() => provider.getState().syncing, { timeout: WAIT_LIMIT }).toBe(false);
      const both = (await getDoc(doc(other.db, 'rooms', roomId, 'drink', '20240210'))).data();
      expect(((both?.entries ?? []) as Array<{ requestId: string }>).map((e) => e.requestId).sort()).toEqual(['mine-2024-02-10', 'theirs-2024-02-10']);
      // The other device's drink came into this device's history before its document was replaced.
      expect(merged).toContain('theirs-2024-02-10');
      // Two transactions (400 and 50 days) committed without a read; the refused one ran again
      // and read its documents then.
      expect({ dayReads, commits }).toEqual({ dayReads: 1, commits: 3 });
      expect(provider.getState().error).toBeFalsy();
    } finally {
      proto.open = open;
      proto.send = send;
      ownDaysAsAtStart();
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('a room held after an offline start is restored when the window comes online', async () => {
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    // A room this page never read (so its client holds no copy), with this page as a member.
    await storedRoom('BACKR234', 'BACKC234');

    const db = getCloudDb()!;
    const later = new FirebaseSyncProvider();
    try {
      await disableNetwork(db);
      // The start-up restore ends offline: the stored room is shown, nothing listens.
      await later.restore('desktop');
      expect(later.getState()).toMatchObject({ status: 'offline', room: { roomId: 'BACKR234' } });
      expect(later.isListening()).toBe(false);

      await enableNetwork(db);
      window.dispatchEvent(new Event('online'));
      await expect.poll(() => later.isListening(), { timeout: WAIT_LIMIT }).toBe(true);
      expect(later.getState()).toMatchObject({ status: 'synced', room: { roomId: 'BACKR234' } });
      await later.unbind({ keepCloudData: true });
    } catch (error) {
      await enableNetwork(db);
      throw error;
    } finally {
      later.dispose();
    }
  });
});
