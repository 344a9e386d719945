// The sync card's rules that need no screen: the wrong-code block and the text of a failure.
export const ACTION_LIMIT_MS = 20_000;
export const WRONG_CODES_BEFORE_BLOCK = 3;
export const BLOCK_MS = 60_000;

export interface WrongCodeState {
  count: number;
  blockedUntil: number;
}

export const NO_BLOCK: WrongCodeState = { count: 0, blockedUntil: 0 };

// After a failed action: an unknown code counts, a network failure or timeout leaves the count,
// anything else resets it. The third unknown code blocks joining for BLOCK_MS.
export function afterFailure(state: WrongCodeState, message: string, now: number): WrongCodeState {
  if (message === 'ROOM_NOT_FOUND') {
    const count = state.count + 1;
    return count >= WRONG_CODES_BEFORE_BLOCK ? { count: 0, blockedUntil: now + BLOCK_MS } : { ...state, count };
  }
  if (message === 'NETWORK_UNAVAILABLE' || message === 'TIMEOUT') return state;
  return { ...state, count: 0 };
}

export function secondsLeft(state: WrongCodeState, now: number): number {
  if (!state.blockedUntil) return 0;
  return Math.max(0, Math.ceil((state.blockedUntil - now) / 1000));
}

export function failureKey(message: string, code: string): string {
  if (message === 'REMOVED_BY_PEER') return 'sync.error.removedByPeer';
  if (message === 'INVALID_CODE') return 'sync.error.invalidCode';
  if (message === 'ROOM_NOT_FOUND') return 'sync.error.roomNotFound';
  if (message === 'ROOM_FULL') return 'sync.error.roomFullOnePhone';
  if (message === 'SAME_ACCOUNT') return 'sync.error.sameAccount';
  if (message === 'FIREBASE_NOT_CONFIGURED') return 'sync.error.notConfigured';
  if (message === 'NETWORK_UNAVAILABLE' || message === 'TIMEOUT') return 'sync.error.timeout';
  if (message === 'RULES_OUTDATED' || code === 'permission-denied') return 'sync.error.rulesOutdated';
  if (code.startsWith('auth/')) return 'sync.error.authUnavailable';
  return 'sync.error.generic';
}

// Runs `work` for at most `limitMs`; past that it fails with "TIMEOUT" while the work goes on.
export function withTimeLimit<T>(work: Promise<T>, limitMs = ACTION_LIMIT_MS): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('TIMEOUT')), limitMs);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
