// The database client as the day exchange's unit tests see it: the room's documents live in a map
// that a transaction reads and writes, and a transaction fails as a whole (writing nothing) when
// its body throws, as Firestore's does. A test file takes it in place of the client with
//   vi.mock('firebase/firestore', () => import('./testing/fakeTransactions'));
export const cloud = {
  docs: new Map<string, Record<string, unknown>>(),
  writes: [] as string[],
  // Transactions under way now and at most, and a test's failure of a transaction by the paths it
  // would write.
  running: 0,
  most: 0,
  fail: null as ((paths: string[]) => boolean) | null,
};

export const doc = (_db: unknown, ...path: string[]) => ({ id: path[path.length - 1], path: path.join('/') });
export const serverTimestamp = () => 'now';
export const updateDoc = async () => undefined;
export const runTransaction = async (_db: unknown, body: (tx: unknown) => Promise<unknown>) => {
  const pending: Array<[string, Record<string, unknown>]> = [];
  const tx = {
    get: async (ref: { id: string; path: string }) => ({ id: ref.id, exists: () => cloud.docs.has(ref.path), data: () => cloud.docs.get(ref.path) }),
    set: (ref: { path: string }, data: Record<string, unknown>) => pending.push([ref.path, data]),
  };
  cloud.most = Math.max(cloud.most, ++cloud.running);
  try {
    const result = await body(tx);
    if (cloud.fail?.(pending.map(([path]) => path))) throw new Error('aborted');
    // The server's time of the write where the page asked for it.
    const written = Date.now();
    for (const [path, data] of pending) {
      cloud.docs.set(path, data.updatedAt === 'now' ? { ...data, updatedAt: { toMillis: () => written } } : data);
      cloud.writes.push(path.split('/').pop()!);
    }
    return result;
  } finally {
    cloud.running--;
  }
};
