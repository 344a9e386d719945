// The access rules of firestore.rules, as the Firestore emulator loaded them (--rules).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { assertFails, assertSucceeds, initializeTestEnvironment } from '@firebase/rules-unit-testing';
import { arrayUnion, collection, deleteDoc, doc, getDoc, getDocs, serverTimestamp, setDoc, setLogLevel, updateDoc, writeBatch } from 'firebase/firestore';
import { cloudEmulators } from '../emulators.mjs';

const GOOGLE = { firebase: { sign_in_provider: 'google.com' } };
const ANONYMOUS = { firebase: { sign_in_provider: 'anonymous' } };

// Refusals are what these tests expect; the client need not log each one.
setLogLevel('silent');

let bed;
const envs = [];

before(async () => {
  bed = await cloudEmulators();
});

after(async () => {
  for (const env of envs) await env.cleanup();
});

// A test environment on a project of its own, with `seed` written past the rules.
async function environment(name, seed = {}) {
  const env = await initializeTestEnvironment({
    projectId: bed.projectId(name),
    firestore: { host: '127.0.0.1', port: bed.firestorePort },
  });
  envs.push(env);
  await env.withSecurityRulesDisabled(async (ctx) => {
    for (const [path, data] of Object.entries(seed)) await setDoc(doc(ctx.firestore(), path), data);
  });
  const as = (uid, token = ANONYMOUS) => env.authenticatedContext(uid, token).firestore();
  return { env, as, nobody: () => env.unauthenticatedContext().firestore() };
}

// The UTC date `offset` days from now, as a drink day id.
const dayKey = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10).replaceAll('-', '');

const drinkDay = (writer, extra = {}) => ({ entries: [], revokedRequestIds: [], goal: 2000, legacyTotal: 0, updatedAt: serverTimestamp(), writerUid: writer, ...extra });

// The names of the attempts that the rules let through, of attempts that should all be refused.
async function admitted(cases, attempt) {
  const through = [];
  for (const [what, change] of cases) {
    try {
      await assertFails(attempt(change));
    } catch {
      through.push(what);
    }
  }
  return through;
}

const room = (members, extra = {}) => ({
  roomId: 'ROOM2345',
  inviteCode: 'CODE2345',
  members,
  primaryUid: members[0],
  primaryEpoch: 1,
  timezone: 'Europe/Berlin',
  marketingOptIn: false,
  slots: { desktop: members[0], mobile: '' },
  joinCode: '',
  version: 1,
  ...extra,
});

describe('users/{uid}: the account backup', () => {
  test('only its own signed-in Google user reads and writes it', async () => {
    const { as, nobody } = await environment('users', { 'users/alice': { history: {} } });
    await assertSucceeds(getDoc(doc(as('alice', GOOGLE), 'users/alice')));
    await assertSucceeds(setDoc(doc(as('alice', GOOGLE), 'users/alice'), { history: { a: 1 } }));
    await assertSucceeds(deleteDoc(doc(as('alice', GOOGLE), 'users/alice')));
    await assertSucceeds(setDoc(doc(as('alice', GOOGLE), 'users/alice'), { history: {} }));
    // The anonymous user of the same uid, another account and nobody are refused.
    await assertFails(getDoc(doc(as('alice', ANONYMOUS), 'users/alice')));
    await assertFails(setDoc(doc(as('alice', ANONYMOUS), 'users/alice'), { history: {} }));
    await assertFails(getDoc(doc(as('bob', GOOGLE), 'users/alice')));
    await assertFails(setDoc(doc(as('bob', GOOGLE), 'users/alice'), { history: {} }));
    await assertFails(deleteDoc(doc(as('bob', GOOGLE), 'users/alice')));
    await assertFails(getDoc(doc(nobody(), 'users/alice')));
    await assertFails(getDocs(collection(as('alice', GOOGLE), 'users')));
  });
});

describe('invites/{code}', () => {
  test('created only when absent as the caller, read by id, never listed, deleted by owner or member', async () => {
    const { as, nobody } = await environment('invites', {
      'rooms/ROOM2345': room(['owner', 'member']),
      'invites/TAKEN234': { roomId: 'ROOM2345', ownerUid: 'owner', createdAt: 1 },
      'invites/OTHER234': { roomId: 'ROOM2345', ownerUid: 'owner', createdAt: 1 },
    });
    const invite = (uid) => ({ roomId: 'ROOM2345', ownerUid: uid, createdAt: serverTimestamp() });
    await assertSucceeds(newCode(as('owner'), 'NEWC2345', invite('owner')));
    await assertFails(newCode(as('owner'), 'NEWD2345', invite('someone-else')));
    await assertFails(setDoc(doc(nobody(), 'invites/NEWE2345'), invite('owner')));
    // A code that exists cannot be taken over, not even by its owner.
    await assertFails(setDoc(doc(as('stranger'), 'invites/TAKEN234'), invite('stranger')));
    await assertFails(setDoc(doc(as('owner'), 'invites/TAKEN234'), invite('owner')));

    await assertSucceeds(getDoc(doc(as('stranger'), 'invites/TAKEN234')));
    await assertFails(getDoc(doc(nobody(), 'invites/TAKEN234')));
    await assertFails(getDocs(collection(as('stranger'), 'invites')));

    await assertFails(deleteDoc(doc(as('stranger'), 'invites/TAKEN234')));
    await assertSucceeds(deleteDoc(doc(as('member'), 'invites/TAKEN234')));
    await assertSucceeds(deleteDoc(doc(as('owner'), 'invites/OTHER234')));
  });

  test('created only by a member of its room, under the code the room shows after the write', async () => {
    const { as } = await environment('invitescope', {
      'rooms/ROOM2345': room(['owner', 'member']),
      'rooms/MINE2345': { ...room(['mallory']), roomId: 'MINE2345', inviteCode: 'MINE7777' },
    });
    const invite = (uid, roomId = 'ROOM2345') => ({ roomId, ownerUid: uid, createdAt: serverTimestamp() });
    // A stranger points a code at someone else's room, alone or from a room of its own.
    await assertFails(setDoc(doc(as('mallory'), 'invites/EVIL2345'), invite('mallory')));
    await assertFails(newCode(as('mallory'), 'EVIL2345', invite('mallory'), 'MINE2345'));
    // A member's code that the room does not show would pair nothing.
    await assertFails(setDoc(doc(as('owner'), 'invites/LOST2345'), invite('owner')));
    await assertSucceeds(newCode(as('member'), 'NEXT2345', invite('member')));
  });
});

// Writes the invite `code` and points its room at it, in one batch.
function newCode(db, code, invite, roomId = invite.roomId, roomFields = {}) {
  const batch = writeBatch(db);
  batch.set(doc(db, 'invites', code), invite);
  batch.update(doc(db, 'rooms', roomId), { inviteCode: code, ...roomFields });
  return batch.commit();
}

describe('rooms/{roomId}', () => {
  test('created only when absent, by its single member; read by members', async () => {
    const { as } = await environment('roomnew', { 'rooms/ROOM2345': room(['owner']) });
    await assertSucceeds(setDoc(doc(as('alice'), 'rooms/NEWR2345'), { ...room(['alice']), roomId: 'NEWR2345', createdAt: serverTimestamp() }));
    await assertFails(setDoc(doc(as('alice'), 'rooms/BADR2345'), { ...room(['alice', 'bob']), roomId: 'BADR2345' }));
    await assertFails(setDoc(doc(as('alice'), 'rooms/WRNG2345'), { ...room(['alice']), roomId: 'OTHR2345' }));
    // A colliding id is refused: the creator draws a new code.
    await assertFails(setDoc(doc(as('alice'), 'rooms/ROOM2345'), room(['alice'])));

    await assertSucceeds(getDoc(doc(as('owner'), 'rooms/ROOM2345')));
    await assertFails(getDoc(doc(as('alice'), 'rooms/ROOM2345')));
    await assertSucceeds(getDoc(doc(as('alice'), 'rooms/MISS2345')));
    await assertFails(getDocs(collection(as('owner'), 'rooms')));
  });

  test('a non-member joins only itself, with the current code, into a free slot of a room of one', async () => {
    const invite = (roomId) => ({ roomId, ownerUid: 'owner', createdAt: 1 });
    const { as } = await environment('roomjoin', {
      'rooms/ROOM2345': room(['owner']),
      'invites/CODE2345': invite('ROOM2345'),
      'rooms/FULL2345': { ...room(['owner', 'phone']), roomId: 'FULL2345', inviteCode: 'FULL7777', slots: { desktop: 'owner', mobile: 'phone' } },
      'invites/FULL7777': invite('FULL2345'),
      'rooms/STAL2345': { ...room(['owner']), roomId: 'STAL2345', inviteCode: 'STAL7777', slots: { desktop: 'gone', mobile: 'owner' } },
      'invites/STAL7777': invite('STAL2345'),
    });
    const join = (uid, code, role = 'mobile') => ({ members: arrayUnion(uid), joinCode: code, [`slots.${role}`]: uid });
    await assertFails(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), join('phone', 'WRONG234')));
    // Taking the slot of another member is refused (the owner holds desktop).
    await assertFails(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), join('phone', 'CODE2345', 'desktop')));
    // Adding someone else, or touching other fields, is refused.
    await assertFails(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { members: arrayUnion('phone', 'third'), joinCode: 'CODE2345', 'slots.mobile': 'phone' }));
    await assertFails(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { ...join('phone', 'CODE2345'), primaryUid: 'phone' }));
    await assertSucceeds(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), join('phone', 'CODE2345')));
    // Now a member: it may clear the join code.
    await assertSucceeds(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { joinCode: '' }));
    // A third device cannot join a room of two.
    await assertFails(updateDoc(doc(as('third'), 'rooms/FULL2345'), join('third', 'FULL7777')));
    // A slot left by someone who is no longer a member may be taken.
    await assertSucceeds(updateDoc(doc(as('desk'), 'rooms/STAL2345'), join('desk', 'STAL7777', 'desktop')));
  });

  test('members update and delete the room; others do not', async () => {
    const { as } = await environment('roomedit', { 'rooms/ROOM2345': room(['owner', 'phone'], { slots: { desktop: 'owner', mobile: 'phone' } }) });
    await assertFails(updateDoc(doc(as('stranger'), 'rooms/ROOM2345'), { primaryUid: 'stranger' }));
    await assertSucceeds(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { primaryUid: 'phone', primaryEpoch: 2 }));
    await assertFails(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { members: ['owner', 'phone', 'third'] }));
    // A member neither takes the other member's slot nor hands a slot to someone else.
    await assertFails(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { 'slots.desktop': 'phone' }));
    await assertFails(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { slots: { desktop: 'phone', mobile: '' } }));
    await assertFails(updateDoc(doc(as('owner'), 'rooms/ROOM2345'), { 'slots.mobile': 'third' }));
    await assertSucceeds(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { members: ['owner'], 'slots.mobile': '' }));
    // The room is never deleted, not even by its last member: it is closed instead.
    await assertFails(deleteDoc(doc(as('phone'), 'rooms/ROOM2345')));
    await assertFails(deleteDoc(doc(as('owner'), 'rooms/ROOM2345')));
    await assertSucceeds(updateDoc(doc(as('owner'), 'rooms/ROOM2345'), { members: [], slots: { desktop: '', mobile: '' }, inviteCode: '', joinCode: '', closed: true }));
  });

  test('a member changes only its own place; removing the other device renews the code in the same write', async () => {
    const pair = { slots: { desktop: 'owner', mobile: 'phone' } };
    const code = { roomId: 'ROOM2345', ownerUid: 'owner', createdAt: 1 };
    const { as } = await environment('roommember', {
      'rooms/ROOM2345': room(['owner', 'phone'], pair),
      'invites/CODE2345': code,
      'rooms/LEAV2345': { ...room(['owner', 'phone'], pair), roomId: 'LEAV2345', inviteCode: 'LEAV7777' },
      'invites/LEAV7777': { ...code, roomId: 'LEAV2345' },
    });
    const invite = (uid, roomId = 'ROOM2345') => ({ roomId, ownerUid: uid, createdAt: serverTimestamp() });
    const refused = [
      ['empties the other member slot', { 'slots.mobile': '' }],
      ['swaps the other member for a stranger', { members: ['owner', 'mallory'], 'slots.mobile': 'mallory' }],
      ['adds a stranger in place of the other', { members: ['owner', 'mallory'] }],
      ['lists itself twice', { members: ['owner', 'owner'] }],
      ['hands a slot to a non-member', { 'slots.mobile': 'mallory', members: ['owner'] }],
      ['removes the other and keeps the code it knows', { members: ['owner'], 'slots.mobile': '' }],
      ['removes the other under a code without an invite', { members: ['owner'], 'slots.mobile': '', inviteCode: 'NOPE2345' }],
      ['shows a code without an invite', { inviteCode: 'NOPE2345' }],
      ['sets a join code', { joinCode: 'CODE2345' }],
    ];
    assert.deepEqual(await admitted(refused, (change) => updateDoc(doc(as('owner'), 'rooms/ROOM2345'), change)), []);
    await assertFails(newCode(as('owner'), 'NEWC2345', invite('owner'), 'ROOM2345', { members: ['owner', 'mallory'], 'slots.mobile': 'mallory' }));
    await assertSucceeds(newCode(as('owner'), 'NEWC2345', invite('owner'), 'ROOM2345', { members: ['owner'], 'slots.mobile': '' }));
    await assertFails(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), { members: ['phone'] }));
    // A member leaving alone may keep the code (the other device still shows it) or hand the room
    // a new one; either way the code the room shows opens it.
    await assertSucceeds(newCode(as('phone'), 'LEFT2345', invite('phone', 'LEAV2345'), 'LEAV2345', { members: ['owner'], 'slots.mobile': '' }));
    await assertSucceeds(getDoc(doc(as('owner'), 'invites/LEFT2345')));
  });

  test('closing clears the code, and a closed room admits no one, with or without a code', async () => {
    const { as } = await environment('roomclose', {
      'rooms/ROOM2345': room(['owner']),
      'invites/CODE2345': { roomId: 'ROOM2345', ownerUid: 'owner', createdAt: 1 },
      // Closed by an older client that kept its code.
      'rooms/OLDC2345': { ...room([]), primaryUid: 'owner', roomId: 'OLDC2345', inviteCode: 'OLDC7777', slots: { desktop: '', mobile: '' }, closed: true },
      'invites/OLDC7777': { roomId: 'OLDC2345', ownerUid: 'owner', createdAt: 1 },
    });
    const empty = { desktop: '', mobile: '' };
    const refused = [
      ['closed with its code', { members: [], slots: empty, closed: true }],
      ['left empty without closing', { members: [], slots: empty, inviteCode: '', joinCode: '' }],
      ['closed with a member in it', { inviteCode: '', joinCode: '', closed: true }],
    ];
    assert.deepEqual(await admitted(refused, (change) => updateDoc(doc(as('owner'), 'rooms/ROOM2345'), change)), []);
    await assertSucceeds(updateDoc(doc(as('owner'), 'rooms/ROOM2345'), { members: [], slots: empty, inviteCode: '', joinCode: '', closed: true }));
    const join = (uid, code) => ({ members: arrayUnion(uid), joinCode: code, 'slots.mobile': uid });
    const joins = [];
    for (const uid of ['mallory', 'owner']) {
      for (const [roomId, code] of [['ROOM2345', 'CODE2345'], ['ROOM2345', ''], ['OLDC2345', 'OLDC7777']]) joins.push([`${uid} into ${roomId} with "${code}"`, { uid, roomId, code }]);
    }
    assert.deepEqual(await admitted(joins, ({ uid, roomId, code }) => updateDoc(doc(as(uid), `rooms/${roomId}`), join(uid, code))), []);
    await assertFails(setDoc(doc(as('owner'), 'invites/NEWC2345'), { roomId: 'OLDC2345', ownerUid: 'owner', createdAt: serverTimestamp() }));
  });

  test('a join must present the code itself, even when an interrupted join left it in the room', async () => {
    const { as } = await environment('roomstale', {
      'rooms/ROOM2345': room(['owner'], { joinCode: 'CODE2345' }),
      'invites/CODE2345': { roomId: 'ROOM2345', ownerUid: 'owner', createdAt: 1 },
    });
    const join = (uid, extra = {}) => ({ members: arrayUnion(uid), 'slots.mobile': uid, ...extra });
    await assertFails(updateDoc(doc(as('mallory'), 'rooms/ROOM2345'), join('mallory')));
    await assertFails(updateDoc(doc(as('mallory'), 'rooms/ROOM2345'), join('mallory', { joinCode: 'CODE2345' })));
    // The member clears the code left behind; the code opens the room again, and only with it.
    await assertSucceeds(updateDoc(doc(as('owner'), 'rooms/ROOM2345'), { joinCode: '' }));
    await assertFails(updateDoc(doc(as('mallory'), 'rooms/ROOM2345'), join('mallory')));
    await assertSucceeds(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), join('phone', { joinCode: 'CODE2345' })));
  });

  test('a join needs the code the room shows to have its invite, pointing at that room', async () => {
    const invite = (roomId) => ({ roomId, ownerUid: 'owner', createdAt: 1 });
    const { as } = await environment('roomcodegone', {
      // The invite was deleted (a device that left deleted it) while the room still shows the code.
      'rooms/GONE2345': { ...room(['owner']), roomId: 'GONE2345', inviteCode: 'GONE7777' },
      // The code the room shows belongs to another room.
      'rooms/ELSE2345': { ...room(['owner']), roomId: 'ELSE2345', inviteCode: 'ELSE7777' },
      'invites/ELSE7777': invite('MINE2345'),
      'rooms/LIVE2345': { ...room(['owner']), roomId: 'LIVE2345', inviteCode: 'LIVE7777' },
      'invites/LIVE7777': invite('LIVE2345'),
    });
    const join = (uid, code) => ({ members: arrayUnion(uid), joinCode: code, 'slots.mobile': uid });
    const refused = [
      ['the room GONE2345 under a code whose invite was deleted', ['GONE2345', 'GONE7777']],
      ['the room ELSE2345 under a code whose invite opens another room', ['ELSE2345', 'ELSE7777']],
    ];
    assert.deepEqual(await admitted(refused, ([roomId, code]) => updateDoc(doc(as('phone'), `rooms/${roomId}`), join('phone', code))), []);
    await assertSucceeds(updateDoc(doc(as('phone'), 'rooms/LIVE2345'), join('phone', 'LIVE7777')));
  });

  test('a closed room keeps its id and whatever its clean-up left behind from everyone', async () => {
    const closed = { ...room([]), inviteCode: '', primaryUid: 'owner', slots: { desktop: '', mobile: '' }, closed: true };
    const { as } = await environment('roomclosed', {
      'rooms/ROOM2345': closed,
      'rooms/ROOM2345/drink/20261214': { entries: [{ id: 'a', amount: 250 }], writerUid: 'owner' },
      'rooms/ROOM2345/presence/owner': { role: 'desktop', writerUid: 'owner' },
    });
    await assertFails(setDoc(doc(as('mallory'), 'rooms/ROOM2345'), room(['mallory'])));
    await assertFails(updateDoc(doc(as('mallory'), 'rooms/ROOM2345'), { members: arrayUnion('mallory'), joinCode: '', 'slots.desktop': 'mallory' }));
    await assertFails(updateDoc(doc(as('owner'), 'rooms/ROOM2345'), { members: arrayUnion('owner'), joinCode: '', 'slots.desktop': 'owner' }));
    for (const uid of ['mallory', 'owner']) {
      await assertFails(getDoc(doc(as(uid), 'rooms/ROOM2345/drink/20261214')));
      await assertFails(getDoc(doc(as(uid), 'rooms/ROOM2345/presence/owner')));
      await assertFails(getDocs(collection(as(uid), 'rooms/ROOM2345/drink')));
    }
  });
});

describe('presence and drink documents', () => {
  test('presence: written by its own member, read by members, deleted by itself or a member', async () => {
    const { as } = await environment('presence', {
      'rooms/ROOM2345': room(['owner', 'phone']),
      'rooms/ROOM2345/presence/left': { role: 'desktop', writerUid: 'left' },
      'rooms/ROOM2345/presence/gone': { role: 'mobile', writerUid: 'gone' },
    });
    const presence = (uid) => ({ role: 'desktop', platform: 'linux', available: true, reason: 'active', lastSeen: serverTimestamp(), writerUid: uid });
    await assertSucceeds(setDoc(doc(as('owner'), 'rooms/ROOM2345/presence/owner'), presence('owner')));
    await assertFails(setDoc(doc(as('owner'), 'rooms/ROOM2345/presence/phone'), presence('owner')));
    await assertFails(setDoc(doc(as('owner'), 'rooms/ROOM2345/presence/owner'), presence('phone')));
    await assertFails(setDoc(doc(as('stranger'), 'rooms/ROOM2345/presence/stranger'), presence('stranger')));
    // A member's takeover merges fields into its own presence; a former member cannot touch the
    // presence it left behind.
    await assertSucceeds(setDoc(doc(as('owner'), 'rooms/ROOM2345/presence/owner'), { takeoverStartedAt: serverTimestamp(), lastSeen: serverTimestamp(), writerUid: 'owner' }, { merge: true }));
    await assertFails(setDoc(doc(as('phone'), 'rooms/ROOM2345/presence/owner'), { takeoverStartedAt: serverTimestamp(), writerUid: 'owner' }, { merge: true }));
    await assertFails(setDoc(doc(as('left'), 'rooms/ROOM2345/presence/left'), { takeoverStartedAt: serverTimestamp(), writerUid: 'left' }, { merge: true }));
    await assertSucceeds(getDocs(collection(as('phone'), 'rooms/ROOM2345/presence')));
    await assertFails(getDocs(collection(as('stranger'), 'rooms/ROOM2345/presence')));
    // A join that was given up removes its own presence although it is no longer a member.
    await assertSucceeds(deleteDoc(doc(as('left'), 'rooms/ROOM2345/presence/left')));
    await assertSucceeds(deleteDoc(doc(as('owner'), 'rooms/ROOM2345/presence/gone')));
    await assertFails(deleteDoc(doc(as('stranger'), 'rooms/ROOM2345/presence/owner')));
  });

  test('drink days: members write them as themselves and read them; others neither', async () => {
    const { as } = await environment('drink', { 'rooms/ROOM2345': room(['owner', 'phone']) });
    const [yesterday, today] = [dayKey(-1), dayKey(0)];
    await assertSucceeds(setDoc(doc(as('owner'), `rooms/ROOM2345/drink/${yesterday}`), drinkDay('owner')));
    await assertSucceeds(setDoc(doc(as('phone'), `rooms/ROOM2345/drink/${yesterday}`), drinkDay('phone')));
    await assertFails(setDoc(doc(as('phone'), `rooms/ROOM2345/drink/${today}`), drinkDay('owner')));
    await assertFails(setDoc(doc(as('stranger'), `rooms/ROOM2345/drink/${today}`), drinkDay('stranger')));
    await assertSucceeds(getDocs(collection(as('phone'), 'rooms/ROOM2345/drink')));
    await assertFails(getDoc(doc(as('stranger'), `rooms/ROOM2345/drink/${yesterday}`)));
    await assertFails(deleteDoc(doc(as('stranger'), `rooms/ROOM2345/drink/${yesterday}`)));
    await assertSucceeds(deleteDoc(doc(as('owner'), `rooms/ROOM2345/drink/${yesterday}`)));
  });

  test('drink days: a real date from 2000-01-01 to tomorrow, typed fields, at most 2,000 entries', async () => {
    const { as } = await environment('drinkbounds', { 'rooms/ROOM2345': room(['owner', 'phone']) });
    const write = (id, data) => setDoc(doc(as('owner'), `rooms/ROOM2345/drink/${id}`), data);
    const entry = (i) => ({ amount: 250, timestamp: '2026-12-14T09:00:00+01:00', requestId: `r${i}`, type: 'water', tzOffset: null });
    const entries = (n) => Array.from({ length: n }, (_, i) => entry(i));
    for (const id of ['20000101', '20240229', dayKey(0), dayKey(1)]) await assertSucceeds(write(id, drinkDay('owner', { entries: entries(2) })));
    await assertSucceeds(write(dayKey(-2), drinkDay('owner', { entries: entries(2000), revokedRequestIds: ['x'.repeat(160)], goal: 4000, legacyTotal: 500 })));
    const refusedIds = ['zzz', '2026121', '202612140', '19991231', '20230229', '20261301', '20261200', '20260431', dayKey(2), '99991231', '00000000'];
    assert.deepEqual(await admitted(refusedIds.map((id) => [id, id]), (id) => write(id, drinkDay('owner'))), []);
    const refusedDays = [
      ['2,001 entries', { entries: entries(2001) }],
      ['entries not a list', { entries: { a: entry(0) } }],
      ['revoked ids not a list', { revokedRequestIds: 'r1' }],
      ['too many revoked ids', { revokedRequestIds: Array.from({ length: 2001 }, (_, i) => `q${i}`) }],
      ['a revoked id over 160 characters', { revokedRequestIds: ['x'.repeat(161)] }],
      ['a revoked id that is no text', { revokedRequestIds: [{ id: 'r1' }] }],
      ['a goal as text', { goal: '2000' }],
      ['a negative goal', { goal: -1 }],
      ['a goal past any real one', { goal: 2 ** 53 - 1 }],
      ['a legacy total past any real day', { legacyTotal: 2 ** 53 - 1 }],
      ['a client time', { updatedAt: new Date() }],
      ['a field of its own', { blob: 'x'.repeat(900_000) }],
    ];
    assert.deepEqual(await admitted(refusedDays, (change) => write(dayKey(-3), drinkDay('owner', change))), []);
    const { writerUid: _, ...unsigned } = drinkDay('owner');
    await assertFails(write(dayKey(-3), unsigned));
  });

  test('presence: only its own fields, each bounded', async () => {
    const { as } = await environment('presencebounds', { 'rooms/ROOM2345': room(['owner', 'phone']) });
    const write = (data, merge = false) => setDoc(doc(as('owner'), 'rooms/ROOM2345/presence/owner'), data, { merge });
    const full = { role: 'desktop', platform: 'linux', available: true, reason: 'active', lastSeen: serverTimestamp(), nextReminderAt: 1765800000000, takeoverStartedAt: null, writerUid: 'owner' };
    await assertSucceeds(write(full));
    await assertSucceeds(write({ ...full, nextReminderAt: null, takeoverStartedAt: 1765800000000 }));
    await assertSucceeds(write({ takeoverStartedAt: serverTimestamp(), lastSeen: serverTimestamp(), writerUid: 'owner' }, true));
    const refused = [
      ['a field of its own', { blob: 'x'.repeat(900_000) }],
      ['another role', { role: 'tablet' }],
      ['a long platform word', { platform: 'x'.repeat(1000) }],
      ['a long reason', { reason: 'x'.repeat(1000) }],
      ['availability as text', { available: 'yes' }],
      ['a client time', { lastSeen: new Date() }],
      ['a reminder time as text', { nextReminderAt: 'soon' }],
      ['a takeover start as text', { takeoverStartedAt: 'now' }],
    ];
    assert.deepEqual(await admitted(refused, (change) => write({ ...full, ...change })), []);
    await assertFails(write({ blob: 'x'.repeat(900_000), lastSeen: serverTimestamp(), writerUid: 'owner' }, true));
    await assertFails(write({ takeoverStartedAt: serverTimestamp(), writerUid: 'owner' }, true));
  });
});
