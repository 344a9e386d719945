// The account's cloud backup: one document per signed-in account (users/{uid}) holding the
// core's cloud snapshot, a summary of it and the time of the upload. Upload, read, restore and
// delete; every read goes to the server, never to the client's cache.
//
// An upload never replaces a richer cloud copy: the server document is read first, its drink
// days missing on this device are carried over (the day key decides; this device's day wins;
// only drinks whose ids this device already uses are left out), the larger reminder counts are kept, and the size limit is applied to the result.
// The document keeps its format, so every restore reads it as before.
import { type Firestore, deleteDoc, doc, getDocFromServer, runTransaction } from 'firebase/firestore';
import { DAY_KEY_PATTERN } from '../../drinks/model';
import { call, type RestoreResult } from '../../platform/commands';
import { dispatchRefresh } from '../../settings/config';
import { currentCloudIdentity, getCloudAuth } from '../account/cloudAccount';
import { getCloudDb } from '../account/cloudDb';

export const CLOUD_BACKUP_FORMAT = 'zavo-cloud-backup';
export const CLOUD_BACKUP_VERSION = 1;
export const CLOUD_BACKUP_COLLECTION = 'users';
// Most bytes of the document's JSON text (without `updatedAt`); the database's own limit is 1 MiB.
export const CLOUD_BACKUP_MAX_BYTES = 921_600;

export const CLOUD_ERRORS = {
  accountRequired: 'cloud_account_required',
  notConfigured: 'cloud_not_configured',
  invalid: 'cloud_backup_invalid',
  empty: 'cloud_backup_empty',
  tooLarge: 'cloud_backup_too_large',
  missing: 'cloud_backup_missing',
} as const;

type JsonObject = Record<string, unknown>;

export interface CloudSnapshot {
  format: typeof CLOUD_BACKUP_FORMAT;
  version: typeof CLOUD_BACKUP_VERSION;
  exportedAt: string;
  drinkHistory: JsonObject;
  config: JsonObject;
  reminderHistory: JsonObject;
}

export interface CloudBackupSummary {
  days: number;
  entries: number;
  amount: number;
  reminderDays: number;
  configKeys: number;
  firstDate: string;
  lastDate: string;
}

export interface CloudBackupInfo {
  summary: CloudBackupSummary;
  updatedAt: number;
}

export type { RestoreResult };

const REMINDER_COUNTS = ['completed', 'confirmed', 'skipped', 'timedOut', 'displaySeconds'] as const;

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nowIso(): string {
  return new Date().toISOString();
}

// The snapshot part of a core answer or a downloaded document; null when it is not one.
export function normalizeCloudSnapshot(value: unknown): CloudSnapshot | null {
  if (!isObject(value) || value.format !== CLOUD_BACKUP_FORMAT || value.version !== CLOUD_BACKUP_VERSION) return null;
  return {
    format: CLOUD_BACKUP_FORMAT,
    version: CLOUD_BACKUP_VERSION,
    exportedAt: typeof value.exportedAt === 'string' && value.exportedAt !== '' ? value.exportedAt : nowIso(),
    drinkHistory: isObject(value.drinkHistory) ? value.drinkHistory : {},
    config: isObject(value.config) ? value.config : {},
    reminderHistory: isObject(value.reminderHistory) ? value.reminderHistory : {},
  };
}

function countOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

// The page's own summary of a snapshot or a downloaded document.
export function summarizeCloudSnapshot(snapshot: { drinkHistory?: unknown; reminderHistory?: unknown; config?: unknown }): CloudBackupSummary {
  const history = isObject(snapshot.drinkHistory) ? snapshot.drinkHistory : {};
  const dayKeys = Object.keys(history)
    .filter((k) => DAY_KEY_PATTERN.test(k))
    .sort();
  let entries = 0;
  let amount = 0;
  for (const key of dayKeys) {
    const day = history[key];
    if (isObject(day) && Array.isArray(day.entries)) entries += day.entries.length;
    amount += countOf(typeof day === 'number' ? day : isObject(day) ? day.total : undefined);
  }
  const reminders = isObject(snapshot.reminderHistory) ? snapshot.reminderHistory : {};
  const config = isObject(snapshot.config) ? snapshot.config : {};
  const configKeys =
    (isObject(config.alert) ? Object.keys(config.alert).length : 0) +
    (isObject(config.general) ? Object.keys(config.general).length : 0) +
    (typeof config.language === 'string' ? 1 : 0);
  return {
    days: dayKeys.length,
    entries,
    amount,
    reminderDays: Object.keys(reminders).filter((k) => DAY_KEY_PATTERN.test(k)).length,
    configKeys,
    firstDate: dayKeys[0] ?? '',
    lastDate: dayKeys[dayKeys.length - 1] ?? '',
  };
}

// UTF-8 length of the JSON text of the document as uploaded (without `updatedAt`); a text that
// cannot be written counts as unlimited.
export function cloudBackupByteLength(snapshot: CloudSnapshot, summary: CloudBackupSummary): number {
  try {
    return new TextEncoder().encode(JSON.stringify({ ...snapshot, summary })).length;
  } catch {
    return Number.POSITIVE_INFINITY;
  }
}

// Request ids a day holds (its entries' ids and its revoked ids).
function requestIdsOf(day: unknown): string[] {
  if (!isObject(day)) return [];
  const ids: string[] = [];
  if (Array.isArray(day.entries)) {
    for (const entry of day.entries) if (isObject(entry) && typeof entry.requestId === 'string') ids.push(entry.requestId);
  }
  if (Array.isArray(day.revokedRequestIds)) {
    for (const id of day.revokedRequestIds) if (typeof id === 'string') ids.push(id);
  }
  return ids;
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

// A cloud day without the drinks and revoked ids in `taken`, its total lowered by the amounts of
// the drinks left out; null when nothing of it is left. A day without a taken id comes back as is.
function withoutTakenIds(day: unknown, taken: Set<string>): unknown {
  if (!isObject(day)) return day;
  const entries = Array.isArray(day.entries) ? day.entries : [];
  const revoked = Array.isArray(day.revokedRequestIds) ? day.revokedRequestIds : [];
  const isTaken = (id: unknown) => typeof id === 'string' && taken.has(id);
  const keptEntries = entries.filter((entry) => !(isObject(entry) && isTaken(entry.requestId)));
  const keptRevoked = revoked.filter((id) => !isTaken(id));
  if (keptEntries.length === entries.length && keptRevoked.length === revoked.length) return day;
  let dropped = 0;
  for (const entry of entries) if (isObject(entry) && isTaken(entry.requestId)) dropped += countOf(entry.amount);
  const total = Math.max(0, countOf(day.total) - dropped);
  if (keptEntries.length === 0 && keptRevoked.length === 0 && total === 0) return null;
  const out: JsonObject = { ...day, entries: keptEntries, total };
  if (Array.isArray(day.revokedRequestIds)) out.revokedRequestIds = keptRevoked;
  return out;
}

// This device's snapshot with what only the cloud copy holds: drink days missing here, carried
// unchanged, and per reminder day the larger of each count. A drink id this device already uses
// is left out of the cloud day that holds it too (a history with one id twice cannot be
// restored); the day's other drinks are carried.
export function unionWithCloudCopy(local: CloudSnapshot, cloud: CloudSnapshot): CloudSnapshot {
  const drinkHistory: JsonObject = { ...local.drinkHistory };
  const used = new Set<string>();
  for (const day of Object.values(local.drinkHistory)) for (const id of requestIdsOf(day)) used.add(id);
  for (const key of Object.keys(cloud.drinkHistory).sort()) {
    if (!DAY_KEY_PATTERN.test(key) || Object.hasOwn(drinkHistory, key)) continue;
    const original = cloud.drinkHistory[key];
    const day = withoutTakenIds(original, used);
    if (day !== original) {
      console.warn(`[cloud-backup] cloud day ${key} shares drink ids with this device; those drinks were not carried over`);
    }
    if (day === null) continue;
    for (const id of requestIdsOf(day)) used.add(id);
    drinkHistory[key] = day;
  }

  const reminderHistory: JsonObject = { ...local.reminderHistory };
  for (const [key, cloudDay] of Object.entries(cloud.reminderHistory)) {
    if (!DAY_KEY_PATTERN.test(key) || !isObject(cloudDay)) continue;
    const localDay = reminderHistory[key];
    const merged: JsonObject = isObject(localDay) ? { ...localDay } : {};
    for (const name of REMINDER_COUNTS) {
      const theirs = cloudDay[name];
      if (isCount(theirs) && !(isCount(merged[name]) && (merged[name] as number) >= theirs)) merged[name] = theirs;
    }
    if (Object.keys(merged).length > 0) reminderHistory[key] = merged;
  }
  return { ...local, drinkHistory, reminderHistory };
}

function failure(code: string): Error {
  return new Error(code);
}

// The database and the uid of the signed-in, non-anonymous account.
export async function requireCloudAccount(): Promise<{ db: Firestore; uid: string }> {
  // Right after the start the client may still be restoring the stored user.
  await getCloudAuth()?.authStateReady();
  const identity = currentCloudIdentity();
  if (!identity || identity.anonymous) throw failure(CLOUD_ERRORS.accountRequired);
  const db = getCloudDb();
  if (!db) throw failure(CLOUD_ERRORS.notConfigured);
  return { db, uid: identity.uid };
}

const backupRef = (db: Firestore, uid: string) => doc(db, CLOUD_BACKUP_COLLECTION, uid);

// The cloud copy as the server holds it, or null when there is none.
async function readServerDocument(db: Firestore, uid: string): Promise<JsonObject | null> {
  const snap = await getDocFromServer(backupRef(db, uid));
  if (!snap.exists()) return null;
  const data = snap.data();
  return isObject(data) ? data : {};
}

export async function uploadCloudBackup(): Promise<CloudBackupInfo> {
  const { db, uid } = await requireCloudAccount();
  // The core answers null, without handing the history over, when the history alone passes the
  // document's limit.
  const exported = await call('export_cloud_snapshot', { maxBytes: CLOUD_BACKUP_MAX_BYTES });
  if (exported === null) throw failure(CLOUD_ERRORS.tooLarge);
  const local = normalizeCloudSnapshot(exported);
  if (!local) throw failure(CLOUD_ERRORS.invalid);
  if (summarizeCloudSnapshot(local).days === 0) throw failure(CLOUD_ERRORS.empty);

  // Read, union and write in one transaction: a copy another device wrote in between is read
  // again rather than overwritten. A cloud copy this page cannot read (another format or
  // version) is never overwritten.
  const ref = backupRef(db, uid);
  const { summary, updatedAt } = await runTransaction(db, async (tx) => {
    let snapshot = local;
    const current = await tx.get(ref);
    if (current.exists()) {
      const data = current.data();
      const cloud = normalizeCloudSnapshot(isObject(data) ? data : {});
      if (!cloud) throw failure(CLOUD_ERRORS.invalid);
      snapshot = unionWithCloudCopy(local, cloud);
    }
    const summary = summarizeCloudSnapshot(snapshot);
    if (cloudBackupByteLength(snapshot, summary) > CLOUD_BACKUP_MAX_BYTES) throw failure(CLOUD_ERRORS.tooLarge);
    const updatedAt = Date.now();
    tx.set(ref, { ...snapshot, summary, updatedAt });
    return { summary, updatedAt };
  });
  return { summary, updatedAt };
}

export async function readCloudBackupInfo(): Promise<CloudBackupInfo | null> {
  const { db, uid } = await requireCloudAccount();
  const data = await readServerDocument(db, uid);
  if (!data) return null;
  return { summary: summarizeCloudSnapshot(data), updatedAt: typeof data.updatedAt === 'number' ? data.updatedAt : 0 };
}

export async function restoreCloudBackup(): Promise<RestoreResult> {
  const { db, uid } = await requireCloudAccount();
  const data = await readServerDocument(db, uid);
  if (!data) throw failure(CLOUD_ERRORS.missing);
  const payload = normalizeCloudSnapshot(data);
  if (!payload) throw failure(CLOUD_ERRORS.invalid);
  const result = await call('restore_cloud_snapshot', { payload });
  dispatchRefresh();
  return result;
}

// Deleting a document that does not exist succeeds.
export async function deleteCloudBackup(): Promise<void> {
  const { db, uid } = await requireCloudAccount();
  await deleteDoc(backupRef(db, uid));
}
