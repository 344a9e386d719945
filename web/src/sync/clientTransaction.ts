// The one place that reaches under the database client's public transaction, into the client's
// own: `Transaction._transaction` (its `lookup` and `recordVersion`) and `DocumentReference._key`.
// Read against the client the pages pin, firebase 12.19.0 (web/package.json); a new release of it
// may keep these names and change what they do, so clientTransaction.emulator.test.ts runs both
// shortcuts against the real database and fails when either stops doing what is written here
// (a batched read that finds nothing, or a write noted absent that overwrites a document written
// meanwhile). Where a field is gone, each falls back to the public transaction: slower, as safe.
import type { DocumentReference, DocumentSnapshot, Transaction } from 'firebase/firestore';
import { READ_SLICE } from './exchangeLimits';

// The client's transaction under the public one, as far as these shortcuts use it: `lookup`
// reads any number of documents in one request and notes each one's version for the commit's
// preconditions; `recordVersion` notes what a read found (for an absent document, the version
// that makes the commit's precondition "still absent").
interface ClientTransaction {
  lookup(keys: unknown[]): Promise<unknown[]>;
  recordVersion(document: { key: unknown; isFoundDocument(): boolean; isNoDocument(): boolean }): void;
}

const clientTransaction = (tx: Transaction): Partial<ClientTransaction> | undefined =>
  (tx as unknown as { _transaction?: Partial<ClientTransaction> })._transaction;

// Every document of `refs` read inside `tx`, in order. The public read asks for one document per
// request, and a chunk of 400 then waits on 400 requests; here the reads the public one makes are
// gathered into one lookup of the client's transaction, so each snapshot is still made by the
// client and each version still guards the commit exactly as a single read does. Where the client
// offers no such lookup the documents are read one by one, a slice at a time (each read is a
// request of its own, and 400 begun at once hold the page for as long as it takes to begin them).
export async function readAllInTransaction(tx: Transaction, refs: readonly DocumentReference[]): Promise<DocumentSnapshot[]> {
  const inner = clientTransaction(tx);
  const lookup = inner?.lookup;
  if (!inner || typeof lookup !== 'function' || Object.hasOwn(inner, 'lookup')) {
    const snaps: DocumentSnapshot[] = [];
    for (let i = 0; i < refs.length; i += READ_SLICE) snaps.push(...(await Promise.all(refs.slice(i, i + READ_SLICE).map((ref) => tx.get(ref)))));
    return snaps;
  }
  const asked: { keys: unknown[]; resolve: (docs: unknown[]) => void; reject: (error: unknown) => void }[] = [];
  inner.lookup = (keys: unknown[]) => new Promise<unknown[]>((resolve, reject) => asked.push({ keys, resolve, reject }));
  let snaps: Promise<DocumentSnapshot>[];
  try {
    snaps = refs.map((ref) => tx.get(ref));
  } finally {
    delete inner.lookup;
  }
  // (None asked when the public read does not look up at once: it then reads one by one.)
  const keys = asked.flatMap((a) => a.keys);
  try {
    const docs = keys.length === 0 ? [] : await lookup.call(inner, keys);
    let at = 0;
    for (const a of asked) {
      a.resolve(docs.slice(at, at + a.keys.length));
      at += a.keys.length;
    }
  } catch (error) {
    for (const a of asked) a.reject(error);
  }
  return Promise.all(snaps);
}

// Notes in `tx` that the document of `ref` was read and found absent, without reading it: a
// later `tx.set` of it then commits only while the document is still absent, exactly as after a
// read that found nothing, and the whole commit fails (and the transaction runs again) when it
// is there. False where the client offers no such note: the document must then be read.
export function noteAbsent(tx: Transaction, ref: DocumentReference): boolean {
  const inner = clientTransaction(tx);
  const key = (ref as unknown as { _key?: unknown })._key;
  if (!inner || typeof inner.recordVersion !== 'function' || key === undefined) return false;
  inner.recordVersion({ key, isFoundDocument: () => false, isNoDocument: () => true });
  return true;
}
