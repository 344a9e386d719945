// Version numbers compared, and a failed update check or install named for the user.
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
  | 'updater.error.packageNotFound'
  | 'updater.error.network'
  | 'updater.error.insecureAddress'
  | 'updater.error.tooLarge'
  | 'updater.error.notWritable'
  | 'updater.error.notOwner'
  | 'updater.error.badPackage'
  | 'updater.error.interrupted'
  | 'updater.error.badManifest'
  | 'updater.error.storage'
  | 'updater.error.server'
  | 'updater.error.busy'
  | 'updater.error.internal'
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

// The updater's rejection texts (English, from the host) sorted into what the page says. The
// phrases are the ones the host's updater uses for each reason; the first match wins.
const REASONS: ReadonlyArray<[UpdateErrorKey, (text: string) => boolean]> = [
  // A build without an update source: trying again later changes nothing.
  ['updater.error.notConfigured', (t) => t.includes('not configured')],
  ['updater.error.busy', (t) => t.includes('already being installed')],
  ['updater.error.internal', (t) => t.includes('stopped unexpectedly')],
  ['updater.error.signature', (t) => ['signature', 'minisign', 'verif', 'checksum', 'digest'].some((n) => t.includes(n))],
  ['updater.error.insecureAddress', (t) => t.includes('refusing the address') || t.includes('address that is refused')],
  // The manifest's limit is no package's: a manifest that large is not a valid one.
  ['updater.error.badManifest', (t) => t.includes('manifest is larger than the limit')],
  ['updater.error.tooLarge', (t) => t.includes('larger than the limit')],
  ['updater.error.notOwner', (t) => t.includes('belongs to another user') || t.includes('belongs to the system')],
  ['updater.error.notWritable', (t) => t.includes('not writable')],
  [
    'updater.error.badPackage',
    (t) => ['not a valid archive', 'update package holds no', 'holds more than one', 'not a regular file'].some((n) => t.includes(n)),
  ],
  ['updater.error.badManifest', (t) => t.includes('manifest is malformed') || t.includes('manifest offers no package')],
  ['updater.error.storage', (t) => ['cannot store', 'cannot write the new', 'cannot prepare the new', 'cannot replace'].some((n) => t.includes(n))],
  // A transfer cut short is not a missing connection.
  ['updater.error.interrupted', (t) => t.includes('ended before')],
  ['updater.error.packageNotFound', (t) => t.includes('update package was not found')],
  ['updater.error.notFound', (t) => /\b404\b/.test(t) || ['not found', 'no such file', 'targetnotfound'].some((n) => t.includes(n))],
  ['updater.error.server', (t) => t.includes('the server answered')],
  [
    'updater.error.network',
    (t) => ['network', 'dns', 'connect', 'timeout', 'timed out', 'offline', 'unreachable', 'http', 'request failed'].some((n) => t.includes(n)),
  ],
];

export function classifyUpdateError(error: unknown): UpdateErrorKey {
  const text = errorMessage(error).toLowerCase();
  return REASONS.find(([, matches]) => matches(text))?.[0] ?? 'updater.error.unknown';
}
