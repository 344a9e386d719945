// The access rules of firestore.rules, as the Firestore emulator loaded them (--rules).
import { after, before, describe, test } from 'node:test';
import { assertFails, assertSucceeds, initializeTestEnvironment } from '@firebase/rules-unit-testing';
import { arrayUnion, collection, deleteDoc, doc, getDoc, getDocs, serverTimestamp, setDoc, setLogLevel, updateDoc } from 'firebase/firestore';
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
    await assertSucceeds(setDoc(doc(as('owner'), 'invites/NEWC2345'), invite('owner')));
    await assertFails(setDoc(doc(as('owner'), 'invites/NEWD2345'), invite('someone-else')));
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
});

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
    const { as } = await environment('roomjoin', {
      'rooms/ROOM2345': room(['owner']),
      'rooms/FULL2345': { ...room(['owner', 'phone']), roomId: 'FULL2345', slots: { desktop: 'owner', mobile: 'phone' } },
      'rooms/STAL2345': { ...room(['owner']), roomId: 'STAL2345', slots: { desktop: 'gone', mobile: 'owner' } },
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
    await assertFails(updateDoc(doc(as('third'), 'rooms/FULL2345'), join('third', 'CODE2345')));
    // A slot left by someone who is no longer a member may be taken.
    await assertSucceeds(updateDoc(doc(as('desk'), 'rooms/STAL2345'), join('desk', 'CODE2345', 'desktop')));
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

  test('a join must present the code itself, even when an interrupted join left it in the room', async () => {
    const { as } = await environment('roomstale', { 'rooms/ROOM2345': room(['owner'], { joinCode: 'CODE2345' }) });
    const join = (uid, extra = {}) => ({ members: arrayUnion(uid), 'slots.mobile': uid, ...extra });
    await assertFails(updateDoc(doc(as('mallory'), 'rooms/ROOM2345'), join('mallory')));
    await assertFails(updateDoc(doc(as('mallory'), 'rooms/ROOM2345'), join('mallory', { joinCode: 'CODE2345' })));
    // The member clears the code left behind; the code opens the room again, and only with it.
    await assertSucceeds(updateDoc(doc(as('owner'), 'rooms/ROOM2345'), { joinCode: '' }));
    await assertFails(updateDoc(doc(as('mallory'), 'rooms/ROOM2345'), join('mallory')));
    await assertSucceeds(updateDoc(doc(as('phone'), 'rooms/ROOM2345'), join('phone', { joinCode: 'CODE2345' })));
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
    const day = (writer) => ({ entries: [], revokedRequestIds: [], goal: 2000, legacyTotal: 0, updatedAt: serverTimestamp(), writerUid: writer });
    await assertSucceeds(setDoc(doc(as('owner'), 'rooms/ROOM2345/drink/20261214'), day('owner')));
    await assertSucceeds(setDoc(doc(as('phone'), 'rooms/ROOM2345/drink/20261214'), day('phone')));
    await assertFails(setDoc(doc(as('phone'), 'rooms/ROOM2345/drink/20261215'), day('owner')));
    await assertFails(setDoc(doc(as('stranger'), 'rooms/ROOM2345/drink/20261216'), day('stranger')));
    await assertSucceeds(getDocs(collection(as('phone'), 'rooms/ROOM2345/drink')));
    await assertFails(getDoc(doc(as('stranger'), 'rooms/ROOM2345/drink/20261214')));
    await assertFails(deleteDoc(doc(as('stranger'), 'rooms/ROOM2345/drink/20261214')));
    await assertSucceeds(deleteDoc(doc(as('owner'), 'rooms/ROOM2345/drink/20261214')));
  });
});
