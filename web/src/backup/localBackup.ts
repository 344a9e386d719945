// The core's local backup commands, and how the data page turns their rejections into text.
import { call, type ImportPreview, type ImportResult } from '../platform/commands';

export type { ImportPreview, ImportResult };

/** Resolves with the preview, or null when the open dialog was closed without a file. */
export function previewDrinkImport(): Promise<ImportPreview | null> {
  return call('preview_drink_import');
}

export function confirmDrinkImport(token: string): Promise<ImportResult> {
  return call('confirm_drink_import', { token });
}

/** Resolves with the saved file's path, or null when the save dialog was cancelled. */
export function exportDrinkBackup(): Promise<string | null> {
  return call('export_drink_backup');
}

/** The core's code for an encrypted backup made on a phone. */
export const ENCRYPTED_BACKUP_CODE = 'backup_encrypted_desktop';

export type BackupErrorClass = 'android-only' | undefined;

function errorText(error: unknown): string | undefined {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return undefined;
}

export function classifyBackupError(error: unknown): BackupErrorClass {
  return (errorText(error) ?? '').includes(ENCRYPTED_BACKUP_CODE) ? 'android-only' : undefined;
}

/** "20240501" as "2024-05-01": the drink model's own formatting, which the history page uses too. */
export { dayKeyList, formatDayKey } from '../drinks/model';

// Han ideographs (CJK Unified Ideographs and Extension A).
const HAN = /[\u3400-\u9FFF]/;
// Locales whose own texts are written with Han characters.
const HAN_LOCALES = new Set(['zh-CN', 'zh-TW', 'ja-JP']);

/**
 * The rejection text to show. The core answers in its own language; a text in Chinese script
 * reaching a page in a language that does not use Han characters gives way to the fallback.
 */
export function nativeErrorText(error: unknown, fallback: string, locale: string): string {
  const text = errorText(error) ?? fallback;
  if (!HAN_LOCALES.has(locale) && HAN.test(text)) {
    console.warn('[data-backup] native error (zh):', text);
    return fallback;
  }
  return text;
}
