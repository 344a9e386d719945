// Pairing codes, the cloud project of a room, and database timestamps.
//
// Room ids and invite codes are 8 characters of ROOM_CODE_ALPHABET: no I, L, O, U, 0 or 1, so a
// code read aloud or typed from a phone screen is not mistaken.
import { projectConfig as slotConfig, type CloudProjectConfig } from '../cloud/account/config';

export const ROOM_CODE_ALPHABET = 'ABCDEFGHJKMNPQRSTVWXYZ23456789';
export const ROOM_CODE_LENGTH = 8;
export const MAX_PROJECT_SLOTS = 4;

// The largest byte value below which every alphabet character is equally likely (240 = 8 × 30).
const UNBIASED_LIMIT = 256 - (256 % ROOM_CODE_ALPHABET.length);

// A new code from the platform's cryptographic random source. Bytes at or above UNBIASED_LIMIT
// are drawn again, so every character is equally likely. Without that source it throws: a code
// that guards a room must never come from a guessable generator.
function secureRandom(bytes: Uint8Array): Uint8Array {
  const source = globalThis.crypto;
  if (!source || typeof source.getRandomValues !== 'function') throw new Error('NO_SECURE_RANDOM');
  return source.getRandomValues(bytes);
}

export function newRoomCode(random: (bytes: Uint8Array) => Uint8Array = secureRandom): string {
  let code = '';
  while (code.length < ROOM_CODE_LENGTH) {
    for (const b of random(new Uint8Array(ROOM_CODE_LENGTH * 2))) {
      if (b >= UNBIASED_LIMIT) continue;
      code += ROOM_CODE_ALPHABET[b % ROOM_CODE_ALPHABET.length];
      if (code.length === ROOM_CODE_LENGTH) break;
    }
  }
  return code;
}

export function normalizeRoomCode(text: string): string {
  return String(text ?? '')
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '');
}

export function isValidRoomCode(text: string): boolean {
  const code = normalizeRoomCode(text);
  return code.length === ROOM_CODE_LENGTH && [...code].every((c) => ROOM_CODE_ALPHABET.includes(c));
}

export function projectConfig(slot: number): CloudProjectConfig {
  if (!Number.isInteger(slot) || slot < 0 || slot >= MAX_PROJECT_SLOTS) return { apiKey: '', authDomain: '', projectId: '', appId: '' };
  return slotConfig(slot);
}

export function isProjectConfigured(slot = 0, config: (slot: number) => CloudProjectConfig = projectConfig): boolean {
  const c = config(slot);
  return c.apiKey !== '' && c.projectId !== '' && c.appId !== '';
}

// Slot 0 always counts; the first unconfigured slot ends the count.
export function configuredProjectCount(config: (slot: number) => CloudProjectConfig = projectConfig): number {
  let count = 1;
  while (count < MAX_PROJECT_SLOTS && isProjectConfigured(count, config)) count += 1;
  return count;
}

export function projectIndexForRoom(roomId: string, count: number): number {
  let h = 0;
  for (let i = 0; i < roomId.length; i++) h = (Math.imul(31, h) + roomId.charCodeAt(i)) >>> 0;
  return h % Math.max(1, Math.floor(count) || 1);
}

// Milliseconds of a value read from the database: a number as it is, a timestamp through its
// toMillis, anything else 0.
export function toMillis(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value === 'object' && value !== null && typeof (value as { toMillis?: unknown }).toMillis === 'function') {
    try {
      const ms = (value as { toMillis: () => unknown }).toMillis();
      return typeof ms === 'number' && Number.isFinite(ms) ? ms : 0;
    } catch {
      return 0;
    }
  }
  return 0;
}
