// The primary device controller with a hand-moved clock, a room held in memory and the cloud
// writes recorded (the provider's real writes are covered on the emulators end to end).
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { TAKEOVER_DURATION_MS } from './presence';
import { PrimaryDevice, type PresenceDoc, type PrimaryClock, type PrimaryStatePatch } from './primaryDevice';
import type { RoomRecord } from './syncStore';

const T0 = 1_800_000_000_000;
const SERVER_TIME = { serverTime: true };

class ManualClock implements PrimaryClock {
  t = T0;
  private timers = new Map<number, { at: number; fn: () => void; every: number }>();
  private next = 1;
  now(): number {
    return this.t;
  }
  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.timers.set(id, { at: this.t + ms, fn, every: 0 });
    return id;
  }
  clearTimeout(h: unknown): void {
    this.timers.delete(h as number);
  }
  setInterval(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.timers.set(id, { at: this.t + ms, fn, every: ms });
    return id;
  }
  clearInterval(h: unknown): void {
    this.timers.delete(h as number);
  }
  pending(): number[] {
    return [...this.timers.values()].map((t) => t.at - this.t);
  }
  async advance(ms: number): Promise<void> {
    const end = this.t + ms;
    for (;;) {
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      const [id, timer] = due;
      this.t = timer.at;
      if (timer.every > 0) timer.at += timer.every;
      else this.timers.delete(id);
      timer.fn();
      await settle();
    }
    this.t = end;
  }
}

const settle = async (): Promise<void> => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

interface Harness {
  clock: ManualClock;
  bridge: FakeBridge;
  device: PrimaryDevice;
  room: RoomRecord;
  writes: Array<{ uid: string; data: Record<string, unknown>; merge: boolean }>;
  roomUpdates: Array<Record<string, unknown>>;
  // The room's primaryEpoch on the server.
  serverEpoch: number;
  patches: PrimaryStatePatch[];
}

function setup(roomOver: Partial<RoomRecord> = {}, self = 'me'): Harness {
  const clock = new ManualClock();
  const bridge = installFakeBridge();
  bridge.handle('sync_desktop_state', () => ({ available: true, reason: 'active', nextReminderAt: T0 + 600_000, remoteReminderAt: 0 }));
  bridge.handle('sync_set_suppressed', () => null);
  bridge.handle('sync_set_remote_reminder', () => null);
  const h = {
    clock,
    bridge,
    room: {
      roomId: 'ROOM2345',
      inviteCode: 'CODE2345',
      members: ['me', 'phone'],
      primaryUid: 'me',
      primaryEpoch: 3,
      timezone: 'UTC',
      marketingOptIn: false,
      slots: { desktop: 'me', mobile: 'phone' },
      ...roomOver,
    },
    writes: [],
    roomUpdates: [],
    serverEpoch: 0,
    patches: [],
  } as unknown as Harness;
  h.serverEpoch = h.room.primaryEpoch;
  h.device = new PrimaryDevice({
    clock,
    uid: () => self,
    role: () => 'desktop',
    platform: () => 'linux',
    room: () => h.room,
    emit: (patch) => {
      h.patches.push(patch);
      if (patch.room) h.room = patch.room;
    },
    setPresence: async (_roomId, uid, data, merge) => {
      h.writes.push({ uid, data, merge });
    },
    setPrimary: async (_roomId, expected, fields) => {
      if (expected !== h.serverEpoch) throw new Error('PRIMARY_CHANGED');
      h.serverEpoch = fields.primaryEpoch;
      h.roomUpdates.push(fields);
    },
    serverTime: () => SERVER_TIME,
  });
  return h;
}

// A presence document as the server holds it.
function doc(id: string, role: 'desktop' | 'mobile', over: Record<string, unknown> = {}, pending = false): PresenceDoc {
  return {
    id,
    pending,
    data: { role, platform: 'x', available: true, reason: 'active', lastSeen: T0, nextReminderAt: null, takeoverStartedAt: null, writerUid: id, ...over },
  };
}

function snapshot(h: Harness, docs: PresenceDoc[], changed: PresenceDoc[] = docs): void {
  h.device.onPresenceSnapshot(changed, docs);
}

describe('hand-back of a takeover', () => {
  let h: Harness;
  beforeEach(() => {
    h = setup({ primaryUid: 'phone' });
  });

  it("rewrites the presence once for an expired mark that stays in the other device's document", async () => {
    // The phone's takeover ended an hour ago; the phone has not written since, so every snapshot
    // still carries its mark, and each of our rewrites brings another snapshot.
    const phone = doc('phone', 'mobile', { takeoverStartedAt: T0 - TAKEOVER_DURATION_MS - 3_600_000, lastSeen: T0 - 60_000 });
    for (let i = 0; i < 5; i++) {
      snapshot(h, [phone, doc('me', 'desktop', { lastSeen: h.clock.now() })], [doc('me', 'desktop', { lastSeen: h.clock.now() })]);
      await settle();
      h.clock.t += 100;
    }
    expect(h.writes).toHaveLength(1);
    expect(h.writes[0]).toMatchObject({ uid: 'me', merge: false, data: { takeoverStartedAt: null, lastSeen: SERVER_TIME } });
    // A new mark (the phone took over again later) is answered again, once.
    const again = doc('phone', 'mobile', { takeoverStartedAt: T0 - TAKEOVER_DURATION_MS - 1_000, lastSeen: T0 });
    snapshot(h, [again]);
    snapshot(h, [again]);
    await settle();
    expect(h.writes).toHaveLength(2);
  });

  it('ends our own takeover 5 s after its end: clears the mark, rewrites the presence, chooses again', async () => {
    h = setup({ primaryUid: 'me' });
    await h.device.takeOverForTwoHours();
    expect(h.writes[0]).toEqual({ uid: 'me', merge: true, data: { takeoverStartedAt: SERVER_TIME, lastSeen: SERVER_TIME, writerUid: 'me' } });
    // The server's echo: the takeover started at the server's T0 + 40 (the server's clock is 40 ms
    // ahead of ours).
    h.clock.t += 80;
    snapshot(h, [doc('me', 'desktop', { takeoverStartedAt: T0 + 40, lastSeen: T0 + 40 }), doc('phone', 'mobile')]);
    await settle();
    expect(h.device.nowMs()).toBe(h.clock.now() + 40);
    expect(h.clock.pending().some((ms) => ms > TAKEOVER_DURATION_MS)).toBe(true);
    const before = h.writes.length;
    await h.clock.advance(TAKEOVER_DURATION_MS + 5_000);
    const last = h.writes.at(-1);
    expect(h.writes.length).toBe(before + 1);
    expect(last?.data).toMatchObject({ takeoverStartedAt: null, writerUid: 'me' });
  });

  it("publishes the server's start of the takeover in later presence writes", async () => {
    h = setup({ primaryUid: 'me' });
    await h.device.takeOverForTwoHours();
    h.clock.t += 50;
    snapshot(h, [doc('me', 'desktop', { takeoverStartedAt: T0 + 1_234, lastSeen: T0 + 1_234 }), doc('phone', 'mobile')]);
    await h.device.writePresence();
    expect(h.writes.at(-1)?.data.takeoverStartedAt).toBe(T0 + 1_234);
  });
});

describe('clock samples', () => {
  it('uses an echo of our own write only while it is fresh and the offset believable', async () => {
    const h = setup();
    await h.device.writePresence();
    h.clock.t += 11_000;
    snapshot(h, [doc('me', 'desktop', { lastSeen: T0 + 5_000 })]);
    expect(h.device.nowMs()).toBe(h.clock.now());

    await h.device.writePresence();
    const sent = h.clock.now();
    h.clock.t += 100;
    // Still pending: no sample yet.
    snapshot(h, [doc('me', 'desktop', { lastSeen: null }, true)]);
    expect(h.device.nowMs()).toBe(h.clock.now());
    snapshot(h, [doc('me', 'desktop', { lastSeen: sent + 13 * 3_600_000 })]);
    expect(h.device.nowMs()).toBe(h.clock.now());

    await h.device.writePresence();
    const sent2 = h.clock.now();
    h.clock.t += 60;
    snapshot(h, [doc('me', 'desktop', { lastSeen: sent2 + 2_500 })]);
    expect(h.device.nowMs()).toBe(h.clock.now() + 2_500);
    // The same echo again (another snapshot) is no second sample.
    snapshot(h, [doc('me', 'desktop', { lastSeen: sent2 + 9_999 })]);
    expect(h.device.nowMs()).toBe(h.clock.now() + 2_500);
  });

  it('keeps the last confirmed own presence while our newer write is not stamped yet', () => {
    const h = setup();
    snapshot(h, [doc('me', 'desktop', { reason: 'locked', available: false }), doc('phone', 'mobile')]);
    snapshot(h, [doc('me', 'desktop', { lastSeen: null }, true), doc('phone', 'mobile')]);
    expect(h.device.presenceList().map((p) => [p.uid, p.reason])).toEqual([
      ['me', 'locked'],
      ['phone', 'active'],
    ]);
  });
});

describe('choosing and applying the primary', () => {
  it('hands the primary to the other device at once, with suppression and its next reminder', async () => {
    const h = setup();
    snapshot(h, [doc('me', 'desktop', { available: false, reason: 'locked' }), doc('phone', 'mobile', { nextReminderAt: T0 + 90_000 })]);
    await settle();
    expect(h.roomUpdates).toEqual([{ primaryUid: 'phone', primaryEpoch: 4 }]);
    expect(h.room.primaryUid).toBe('phone');
    expect(h.patches).toContainEqual(expect.objectContaining({ isPrimary: false }));
    expect(h.bridge.callsOf('sync_set_suppressed')).toEqual([{ suppressed: true }]);
    expect(h.bridge.callsOf('sync_set_remote_reminder').at(-1)).toEqual({ nextAt: T0 + 90_000 });
    expect(h.patches.at(-1)).toEqual({ nextReminderAt: T0 + 90_000 });
  });

  it('makes itself the primary only after 2 s, and only if the choice still holds then', async () => {
    const h = setup({ primaryUid: 'phone' });
    const both = [doc('me', 'desktop'), doc('phone', 'mobile')];
    snapshot(h, both);
    await h.clock.advance(1_999);
    expect(h.roomUpdates).toEqual([]);
    await h.clock.advance(1);
    expect(h.roomUpdates).toEqual([{ primaryUid: 'me', primaryEpoch: 4 }]);
    expect(h.bridge.callsOf('sync_set_suppressed').at(-1)).toEqual({ suppressed: false });
    expect(h.bridge.callsOf('sync_set_remote_reminder').at(-1)).toEqual({ nextAt: 0 });

    // Our desktop gets locked within the delay: the switch does not happen.
    const h2 = setup({ primaryUid: 'phone' });
    snapshot(h2, both);
    await h2.clock.advance(1_000);
    snapshot(h2, [doc('me', 'desktop', { available: false, reason: 'locked' }), doc('phone', 'mobile')]);
    await h2.clock.advance(5_000);
    expect(h2.roomUpdates).toEqual([]);
  });

  it('a newer primary that arrives while our primary write is under way stands', async () => {
    const h = setup({ primaryUid: 'phone' });
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => {
      release = resolve;
    });
    const host = (h.device as unknown as { host: { setPrimary: (...a: unknown[]) => Promise<void> } }).host;
    const write = host.setPrimary;
    host.setPrimary = async (...args) => {
      await held;
      return write(...args);
    };
    const applying = h.device.applyPrimary('me');
    // The room listener brings the phone's later choice (its own takeover) first.
    h.room = { ...h.room, primaryUid: 'phone', primaryEpoch: 5 };
    h.serverEpoch = 5;
    release();
    await applying;
    expect(h.roomUpdates).toEqual([]);
    expect(h.room.primaryUid).toBe('phone');
    expect(h.patches.some((p) => p.isPrimary === true)).toBe(false);
  });

  it('a choice asked for while a change runs is made once it ends, from the room as it is then', async () => {
    const h = setup({ primaryUid: 'phone' });
    // The server is at epoch 4 (the phone named us) before our view is: our write is refused.
    h.serverEpoch = 4;
    const applying = h.device.applyPrimary('me');
    // Meanwhile our desktop gets locked, and the room listener brings epoch 4.
    snapshot(h, [doc('me', 'desktop', { available: false, reason: 'locked' }), doc('phone', 'mobile')]);
    h.room = { ...h.room, primaryUid: 'me', primaryEpoch: 4 };
    await applying;
    await settle();
    expect(h.roomUpdates).toEqual([{ primaryUid: 'phone', primaryEpoch: 5 }]);
    expect(h.room.primaryUid).toBe('phone');
  });

  it('a suppressed device whose primary has no next reminder sends 0 and shows none', async () => {
    const h = setup({ primaryUid: 'phone' });
    snapshot(h, [doc('phone', 'mobile', { nextReminderAt: null })]);
    await h.device.applySuppression();
    expect(h.bridge.callsOf('sync_set_suppressed').at(-1)).toEqual({ suppressed: true });
    expect(h.bridge.callsOf('sync_set_remote_reminder').at(-1)).toEqual({ nextAt: 0 });
    expect(h.patches.at(-1)).toEqual({ nextReminderAt: null });
  });

  it('a room of one member is never suppressed', async () => {
    const h = setup({ members: ['me'], primaryUid: 'gone' });
    await h.device.applySuppression();
    expect(h.bridge.callsOf('sync_set_suppressed')).toEqual([{ suppressed: false }]);
  });

  it('publishes an unreachable core as unavailable', async () => {
    const h = setup();
    h.bridge.handle('sync_desktop_state', () => {
      throw new Error('no core');
    });
    await h.device.writePresence();
    expect(h.writes[0]?.data).toMatchObject({ available: false, reason: 'unreachable', nextReminderAt: null, role: 'desktop', platform: 'linux' });
  });
});
