function parts(version: string): number[] {
  const trimmed = version.trim().replace(/^[vV]/, '');
  return trimmed.split(/[.\-+]/).map((part) => (/^\d+$/.test(part) ? Number.parseInt(part, 10) : 0));
}

// True when `a` is a later version than `b`; non-numeric parts count as 0, so 1.0.0-beta equals 1.0.0.
export function isNewerVersion(a: string, b: string): boolean {
  const left = parts(a);
  const right = parts(b);
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i += 1) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

export type UpdateErrorKey =
  | 'updater.error.signature'
  | 'updater.error.notFound'
  | 'updater.error.network'
  | 'updater.error.notConfigured'
  | 'updater.error.unknown';

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export function classifyUpdateError(error: unknown): UpdateErrorKey {
  const text = errorMessage(error).toLowerCase();
  const has = (...needles: string[]) => needles.some((n) => text.includes(n));
  // A build without an update source: trying again later changes nothing.
  if (has('not configured')) return 'updater.error.notConfigured';
  if (has('signature', 'minisign', 'verif', 'checksum', 'digest')) return 'updater.error.signature';
  if (/\b404\b/.test(text) || has('not found', 'no such file', 'targetnotfound')) return 'updater.error.notFound';
  if (has('network', 'dns', 'connect', 'timeout', 'timed out', 'offline', 'unreachable', 'http', 'request failed')) {
    return 'updater.error.network';
  }
  return 'updater.error.unknown';
}
