// The cross-device today session against an in-memory cloud whose every step can be held back,
// so that a stand-down can be placed exactly between two steps of a restore or an upload.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentData } from 'firebase/firestore';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import type { SessionClock, SessionCloud } from './crossDeviceSession';

type Session = typeof import('./crossDeviceSession');
type Today = typeof import('./crossDeviceToday');

const SYNC = 'sync_store.json';
const TODAY_FILE = 'cross_device_today_store.json';
const HISTORY = 'drink_history_store.json';
const ROOM_ID = 'ROOM2345';
// 10:00 on 2024-05-02 in the room's zone (+08:00).
const NOW = Date.parse('2024-05-02T02:00:00Z');
const DAY = '20240502';

interface Gate {
  wait: Promise<void>;
  open: () => void;
}
function gate(): Gate {
  let open!: () => void;
  const wait = new Promise<void>((resolve) => (open = resolve));
  return { wait, open };
}

type Step = 'init' | 'readRoom' | 'readDrink' | 'writeDrink';

class FakeCloud implements SessionCloud {
  uid = 'me';
  initError: unknown = null;
  readRoomError: unknown = null;
  rooms = new Map<string, DocumentData>();
  drinks = new Map<string, DocumentData>();
  presenceDocs = new Map<string, DocumentData>();
  drinkWrites: Array<{ key: string; data: DocumentData }> = [];
  presenceWrites: DocumentData[] = [];
  held = new Map<Step, Gate>();
  reached = new Map<Step, Gate>();
  live = { room: 0, presence: 0, drink: 0 };
  private drinkListeners = new Map<string, (data: DocumentData | null) => void>();
  roomListener: ((data: DocumentData | null) => void) | null = null;
  roomErrorListener: ((error: unknown) => void) | null = null;

  hold(step: Step): { reached: Promise<void>; release: () => void } {
    const g = gate();
    const r = gate();
    this.held.set(step, g);
    this.reached.set(step, r);
    return { reached: r.wait, release: g.open };
  }
  private async step(step: Step): Promise<void> {
    this.reached.get(step)?.open();
    await this.held.get(step)?.wait;
  }

  async init() {
    await this.step('init');
    if (this.initError) throw this.initError;
    return this.uid;
  }
  async readRoom(roomId: string) {
    await this.step('readRoom');
    if (this.readRoomError) throw this.readRoomError;
    return this.rooms.get(roomId) ?? null;
  }
  // As a transaction does: a write of someone else between the read and the write makes it read
  // and merge again.
  async updateDrink(_roomId: string, key: string, merge: (remote: DocumentData | null) => DocumentData | null | Promise<DocumentData | null>) {
    for (;;) {
      await this.step('readDrink');
      const seen = this.drinks.get(key) ?? null;
      const data = await merge(seen);
      await this.step('writeDrink');
      if ((this.drinks.get(key) ?? null) !== seen) continue;
      if (!data) return false;
      this.drinkWrites.push({ key, data });
      this.drinks.set(key, data);
      this.drinkListeners.get(key)?.(data);
      return true;
    }
  }
  async writePresence(_roomId: string, uid: string, data: DocumentData) {
    this.presenceWrites.push({ uid, ...data });
  }
  listenRoom(roomId: string, onData: (d: DocumentData | null) => void, onError: (e: unknown) => void) {
    this.live.room++;
    this.roomListener = onData;
    this.roomErrorListener = onError;
    queueMicrotask(() => onData(this.rooms.get(roomId) ?? null));
    return () => {
      this.live.room--;
      this.roomListener = null;
    };
  }
  listenPresence(_roomId: string, onDocs: (docs: Array<{ id: string; data: DocumentData }>) => void) {
    this.live.presence++;
    queueMicrotask(() => onDocs([...this.presenceDocs].map(([id, data]) => ({ id, data }))));
    return () => void this.live.presence--;
  }
  listenDrink(_roomId: string, key: string, onData: (d: DocumentData | null) => void) {
    this.live.drink++;
    this.drinkListeners.set(key, onData);
    queueMicrotask(() => onData(this.drinks.get(key) ?? null));
    return () => {
      this.live.drink--;
      this.drinkListeners.delete(key);
    };
  }
  // The other device writes today's document.
  otherWrites(key: string, data: DocumentData) {
    this.drinks.set(key, data);
    this.drinkListeners.get(key)?.(data);
  }
}

class ManualClock implements SessionClock {
  timers = new Map<number, { fn: () => void; at: number; every: number }>();
  private next = 1;
  constructor(public t: number) {}
  now = () => this.t;
  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms, 0);
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms);
  clearTimeout = (h: unknown) => void this.timers.delete(h as number);
  clearInterval = (h: unknown) => void this.timers.delete(h as number);
  private add(fn: () => void, ms: number, every: number): number {
    const id = this.next++;
    this.timers.set(id, { fn, at: this.t + ms, every });
    return id;
  }
  advance(ms: number) {
    this.t += ms;
    for (const [id, timer] of [...this.timers]) {
      if (timer.at > this.t) continue;
      if (timer.every) timer.at += timer.every;
      else this.timers.delete(id);
      timer.fn();
    }
  }
}

const room = (members = ['me', 'ph']) => ({
  roomId: ROOM_ID,
  inviteCode: 'CODE2345',
  members,
  primaryUid: 'ph',
  timezone: 'Asia/Shanghai',
  slots: { desktop: 'me', mobile: 'ph' },
});
const phoneEntry = { amount: 300, timestamp: '2024-05-02T08:00:00+08:00', requestId: 'phone-1', type: 'water', tzOffset: 480 };

let bridge: FakeBridge;
let s: Session;
let t: Today;
let cloud: FakeCloud;
let clock: ManualClock;
let session: InstanceType<Session['CrossDeviceSession']>;

const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

beforeEach(async () => {
  bridge = installFakeBridge();
  vi.resetModules();
  s = await import('./crossDeviceSession');
  t = await import('./crossDeviceToday');
  cloud = new FakeCloud();
  clock = new ManualClock(NOW);
  session = new s.CrossDeviceSession(cloud, clock);
  cloud.rooms.set(ROOM_ID, room());
  cloud.presenceDocs.set('ph', { role: 'mobile', platform: 'android', lastSeen: NOW - 60_000 });
  bridge.seed(SYNC, 'room', room());
  bridge.seed('config_store.json', 'alert', { gold: '2000' });
});
afterEach(async () => {
  await session.standDown();
  removeFakeBridge();
});

describe('collecting the local side of the room day', () => {
  it('takes entries by their instant in the room zone, with legacy ids, revokes, legacy totals and goals', async () => {
    bridge.seed(HISTORY, '20240501', {
      total: 400,
      goal: 2400,
      // 23:30 at +00:00 is 07:30 on the 2nd in the +08:00 room.
      entries: [
        { amount: 250, timestamp: '2024-05-01T23:30:00+00:00', requestId: 'late', type: 'tea' },
        { amount: 150, timestamp: '2024-05-01T12:00:00+00:00', requestId: 'noon' },
      ],
    });
    bridge.seed(HISTORY, DAY, {
      total: 180,
      goal: 1800,
      entries: [
        { amount: 100, timestamp: '2024-05-02T09:00:00+08:00', type: 'nectar' },
        { amount: 80, timestamp: '2024-05-02T09:30:00+08:00', requestId: 'undone' },
      ],
      revokedRequestIds: ['undone', 7],
    });
    const local = await s.collectLocalToday(DAY, 'Asia/Shanghai');
    expect(local).toEqual({
      entries: [
        { amount: 250, timestamp: '2024-05-01T23:30:00+00:00', requestId: 'late', type: 'tea', tzOffset: null },
        { amount: 100, timestamp: '2024-05-02T09:00:00+08:00', requestId: 'legacy-2024-05-02T09:00:00+08:00-100-water', type: 'water', tzOffset: null },
      ],
      goal: 2400,
      legacyTotal: 0,
      revokedRequestIds: ['undone'],
    });
    // In a UTC room the late drink stays on the 1st.
    expect((await s.collectLocalToday('20240501', 'UTC')).entries.map((e) => e.requestId)).toEqual(['late', 'noon']);
  });

  it('counts a day without entries as a legacy total and falls back to the goal setting', async () => {
    bridge.seed(HISTORY, DAY, { total: 600, goal: 0, entries: [] });
    expect(await s.collectLocalToday(DAY, 'Asia/Shanghai')).toEqual({ entries: [], goal: 2000, legacyTotal: 600, revokedRequestIds: [] });
  });
});

describe('restore and the combined figures', () => {
  it("shows the paired device's drinks, stores its amount for the readers and uploads both sides", async () => {
    bridge.seed(HISTORY, DAY, { total: 200, goal: 2000, entries: [{ amount: 200, timestamp: '2024-05-02T09:00:00+08:00', requestId: 'mine-1' }] });
    cloud.drinks.set(DAY, {
      entries: [phoneEntry, { ...phoneEntry, requestId: 'phone-2', amount: '50' }],
      revokedRequestIds: [],
      goal: 1500,
      legacyTotal: 0,
      writerUid: 'ph',
    });
    await session.restore('desktop');
    await flush();

    const state = t.getCrossDeviceState();
    expect(state).toMatchObject({ status: 'connected', error: null, room: { roomId: ROOM_ID, members: ['me', 'ph'] } });
    expect(state.today).toMatchObject({ dateKey: DAY, total: 550, goal: 2000, localAmount: 200, remoteAmount: 350 });
    expect(state.today?.entries.map((e) => e.requestId)).toEqual(['phone-1', 'phone-2']);
    expect(state.devices.map((d) => [d.uid, d.isSelf, d.role, d.platform, d.online])).toEqual([
      ['me', true, 'desktop', '', true],
      ['ph', false, 'mobile', 'android', true],
    ]);
    expect(t.remoteTodayEntriesOf(state, DAY)?.length).toBe(2);
    await expect(t.readRemoteTodayAmount(DAY)).resolves.toBe(350);
    expect(await t.readCardSnapshot()).toMatchObject({ today: { remoteAmount: 350 }, devices: [{ uid: 'me' }, { uid: 'ph' }] });

    // One upload: the peer's entries kept in place, ours added, written as ours.
    expect(cloud.drinkWrites).toHaveLength(1);
    const written = cloud.drinkWrites[0]!.data;
    expect(written).toMatchObject({ goal: 2000, legacyTotal: 0, writerUid: 'me', revokedRequestIds: [] });
    expect(written.entries.map((e: { requestId: string }) => e.requestId)).toEqual(['phone-1', 'phone-2', 'mine-1']);
    expect(cloud.presenceWrites).toEqual([{ uid: 'me', role: 'desktop', platform: expect.any(String), available: true, reason: 'active', writerUid: 'me' }]);
    // The stored room is kept in the cross-device form.
    expect(bridge.storeOf(SYNC).get('room')).toEqual({
      roomId: ROOM_ID,
      inviteCode: 'CODE2345',
      members: ['me', 'ph'],
      timezone: 'Asia/Shanghai',
      slots: { desktop: 'me', mobile: 'ph' },
    });

    // A drink of the other device arrives; an id it revoked takes ours out of the total too.
    cloud.otherWrites(DAY, { entries: [phoneEntry, { ...phoneEntry, requestId: 'mine-1', amount: 200 }], revokedRequestIds: ['mine-1'], writerUid: 'ph' });
    await flush();
    expect(t.getCrossDeviceState().today).toMatchObject({ total: 300, localAmount: 0, remoteAmount: 300 });
    await expect(t.readRemoteTodayAmount(DAY)).resolves.toBe(300);
  });

  it('the tray ring adds the stored amount while the session runs and nothing after a stand-down', async () => {
    const { readTrayProgress } = await import('../reminders/trayRing');
    const localKey = t.localDateKey(Date.now())!;
    bridge.seed(HISTORY, localKey, { total: 200, goal: 2000, entries: [] });
    await t.writeCrossDeviceToday(localKey, 300);
    expect((await readTrayProgress()).total).toBe(500);
    await session.standDown();
    expect((await readTrayProgress()).total).toBe(200);
  });

  it("a peer write between the upload's read and its write is kept", async () => {
    bridge.seed(HISTORY, DAY, { total: 200, goal: 2000, entries: [{ amount: 200, timestamp: '2024-05-02T09:00:00+08:00', requestId: 'mine-1' }] });
    cloud.drinks.set(DAY, { entries: [phoneEntry], revokedRequestIds: [], goal: 1500, legacyTotal: 0, writerUid: 'ph' });
    const held = cloud.hold('writeDrink');
    await session.restore('desktop');
    await held.reached;
    cloud.otherWrites(DAY, {
      entries: [phoneEntry, { ...phoneEntry, requestId: 'phone-2' }],
      revokedRequestIds: ['gone'],
      goal: 1500,
      legacyTotal: 0,
      writerUid: 'ph',
    });
    held.release();
    await flush();
    const stored = cloud.drinks.get(DAY)!;
    expect(stored.entries.map((e: { requestId: string }) => e.requestId)).toEqual(['phone-1', 'phone-2', 'mine-1']);
    expect(stored).toMatchObject({ revokedRequestIds: ['gone'], writerUid: 'me' });
  });

  it('uploads once for triggers within 600 ms and nothing for a day without drinks or goal', async () => {
    bridge.seed('config_store.json', 'alert', {});
    await session.restore('desktop');
    await flush();
    expect(cloud.drinkWrites).toHaveLength(0);

    bridge.seed(HISTORY, DAY, { total: 100, goal: 0, entries: [{ amount: 100, timestamp: '2024-05-02T09:00:00+08:00', requestId: 'a' }] });
    session.scheduleUpload();
    clock.advance(300);
    session.scheduleUpload();
    clock.advance(599);
    await flush();
    expect(cloud.drinkWrites).toHaveLength(0);
    clock.advance(1);
    await flush();
    expect(cloud.drinkWrites).toHaveLength(1);
  });

  it("a change of the local history uploads 600 ms later, and the day tick moves to the next day's document", async () => {
    await session.restore('desktop');
    await flush();
    expect(cloud.drinkWrites).toHaveLength(1); // the goal setting alone is worth a document

    bridge.changeDrinkDays({ [DAY]: { total: 100, goal: 2000, entries: [{ amount: 100, timestamp: '2024-05-02T09:00:00+08:00', requestId: 'a' }] } });
    bridge.emit('store://change', { path: '/home/user/.local/share/com.zavo.app/config_store.json', key: 'alert', value: null });
    await flush();
    expect(t.getCrossDeviceState().today).toMatchObject({ dateKey: DAY, localAmount: 100 });
    clock.advance(600);
    await flush();
    expect(cloud.drinkWrites.map((w) => [w.key, w.data.entries.length])).toEqual([
      [DAY, 0],
      [DAY, 1],
    ]);

    // 16:00 UTC is midnight in the room: the next tick follows and fills the new day.
    clock.t = Date.parse('2024-05-02T16:00:30Z');
    clock.advance(45_000);
    await flush();
    expect(cloud.drinkWrites.at(-1)?.key).toBe('20240503');
    expect(t.getCrossDeviceState().today?.dateKey).toBe('20240503');
    expect(cloud.live.drink).toBe(1);
  });

  it.each([
    ['unavailable', 'NETWORK'],
    ['deadline-exceeded', 'NETWORK'],
    ['auth/network-request-failed', 'AUTH'],
    ['permission-denied', 'PERMISSION'],
    ['internal', 'GENERIC'],
  ])('a failure coded %s is %s', (code, kind) => {
    expect(s.classifyError(Object.assign(new Error('x'), { code }))).toBe(kind);
  });

  it('a listener failure leaves the session offline with its error, listeners kept', async () => {
    await session.restore('desktop');
    await flush();
    cloud.roomErrorListener?.(Object.assign(new Error('x'), { code: 'unavailable' }));
    expect(t.getCrossDeviceState()).toMatchObject({ status: 'offline', error: 'NETWORK', room: { roomId: ROOM_ID } });
    expect(session.isAttached()).toBe(true);
  });

  it.each([
    ['the room is gone', () => cloud.rooms.delete(ROOM_ID), null],
    ['the own uid left the room', () => cloud.rooms.set(ROOM_ID, room(['ph'])), null],
    ['access is refused', () => (cloud.readRoomError = Object.assign(new Error('no'), { code: 'permission-denied' })), null],
    ['the database is unreachable', () => (cloud.readRoomError = Object.assign(new Error('down'), { code: 'unavailable' })), ROOM_ID],
  ])('%s at restore', async (_, arrange, attachedTo) => {
    arrange();
    await session.restore('desktop');
    if (attachedTo) {
      // Attached with the stored room; the listeners catch up.
      expect(session.isAttached()).toBe(true);
      expect(t.getCrossDeviceState().room?.roomId).toBe(attachedTo);
    } else {
      expect(session.isAttached()).toBe(false);
      expect(bridge.storeOf(SYNC).get('room')).toBeNull();
      expect(t.getCrossDeviceState()).toMatchObject({ status: 'disabled', room: null });
    }
  });

  it('a room that drops this device while attached ends with REMOVED and no stored room', async () => {
    await session.restore('desktop');
    await flush();
    cloud.roomListener?.(room(['ph']));
    await flush();
    expect(t.getCrossDeviceState()).toMatchObject({ room: null, error: 'REMOVED' });
    expect(bridge.storeOf(SYNC).get('room')).toBeNull();
    expect(cloud.live).toEqual({ room: 0, presence: 0, drink: 0 });
  });

  it('without a configured cloud it shows the stored room and its last figures offline and writes nothing', async () => {
    cloud.initError = new Error('NOT_CONFIGURED');
    bridge.seed(SYNC, 'cardSnapshot', {
      today: { dateKey: t.roomTodayKey('Asia/Shanghai', Date.now()), remoteAmount: 120, entries: [] },
      devices: [{ uid: 'ph' }],
    });
    await s.restoreCrossDevice('desktop', session);
    expect(t.getCrossDeviceState()).toMatchObject({
      status: 'offline',
      error: 'GENERIC',
      room: { roomId: ROOM_ID },
      today: { remoteAmount: 120 },
      devices: [{ uid: 'ph' }],
    });
    expect(cloud.drinkWrites).toHaveLength(0);
    expect(cloud.presenceWrites).toHaveLength(0);
  });

  it('without a stored room nothing happens', async () => {
    bridge.seed(SYNC, 'room', null);
    await s.restoreCrossDevice('desktop', session);
    expect(t.getCrossDeviceState().status).toBe('disabled');
    expect(bridge.callsOf('plugin:store|set')).toEqual([]);
  });
});

describe('stand-down', () => {
  it('empties what the readers add, deletes the snapshot, keeps the stored room and stops listening', async () => {
    cloud.drinks.set(DAY, { entries: [phoneEntry], writerUid: 'ph' });
    await session.restore('desktop');
    await flush();
    await expect(t.readRemoteTodayAmount(DAY)).resolves.toBe(300);
    expect(await t.readCardSnapshot()).not.toBeNull();

    await s.standDownCrossDevice(session);
    expect(bridge.storeOf(TODAY_FILE).get('today')).toEqual({ dateKey: '', remoteAmount: 0 });
    await expect(t.readRemoteTodayAmount(DAY)).resolves.toBe(0);
    expect(await t.readCardSnapshot()).toBeNull();
    expect(await t.readCrossDeviceRoom()).toMatchObject({ roomId: ROOM_ID });
    expect(t.getCrossDeviceState()).toEqual({ status: 'disabled', room: null, devices: [], today: null, syncing: false, lastSyncedAt: null, error: null });
    expect(cloud.live).toEqual({ room: 0, presence: 0, drink: 0 });
    expect(clock.timers.size).toBe(0);
  });

  // The provider restores its room while the fallback is still on its way: whatever step the
  // fallback waits in, it must not attach, write or bring the figures back afterwards.
  it.each<Step>(['init', 'readRoom'])('aborts a restore held in %s', async (step) => {
    cloud.drinks.set(DAY, { entries: [phoneEntry], writerUid: 'ph' });
    const held = cloud.hold(step);
    const restoring = s.restoreCrossDevice('desktop', session);
    await held.reached;
    await s.standDownCrossDevice(session);
    held.release();
    await restoring;
    await flush();
    expect(session.isAttached()).toBe(false);
    expect(cloud.live).toEqual({ room: 0, presence: 0, drink: 0 });
    expect(cloud.presenceWrites).toEqual([]);
    expect(cloud.drinkWrites).toEqual([]);
    expect(t.getCrossDeviceState()).toMatchObject({ status: 'disabled', room: null, today: null });
    await expect(t.readRemoteTodayAmount(DAY)).resolves.toBe(0);
    expect(await t.readCrossDeviceRoom()).toMatchObject({ roomId: ROOM_ID });
  });

  it('aborts an upload held before its write and a recompute under way', async () => {
    bridge.seed(HISTORY, DAY, { total: 200, goal: 2000, entries: [{ amount: 200, timestamp: '2024-05-02T09:00:00+08:00', requestId: 'mine-1' }] });
    const held = cloud.hold('readDrink');
    await session.restore('desktop');
    await held.reached;
    // The peer's drink lands; its recompute is under way when the provider takes over.
    cloud.otherWrites(DAY, { entries: [phoneEntry], writerUid: 'ph' });
    await s.standDownCrossDevice(session);
    held.release();
    await flush();
    expect(cloud.drinkWrites).toEqual([]);
    await expect(t.readRemoteTodayAmount(DAY)).resolves.toBe(0);
    expect(t.getCrossDeviceState().today).toBeNull();
    expect(await t.readCardSnapshot()).toBeNull();
  });

  it('a later restore after a stand-down attaches again', async () => {
    await session.restore('desktop');
    await session.standDown();
    await session.restore('desktop');
    await flush();
    expect(session.isAttached()).toBe(true);
    expect(cloud.live).toEqual({ room: 1, presence: 1, drink: 1 });
  });
});
