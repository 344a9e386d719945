// Whether this computer holds a device sync room, as stored: read again when `key` changes and
// whenever the stored room changes, so a pairing made or left elsewhere shows at once.
import { useEffect, useState } from 'react';
import { listen } from '../platform/ipc';
import { STORE_FILES } from '../platform/store';

export function useSyncPaired(key: unknown): boolean {
  const [paired, setPaired] = useState(false);
  useEffect(() => {
    let current = true;
    const read = () => {
      import('./syncStore')
        .then((store) => store.loadRoom())
        .then(
          (room) => current && setPaired(room !== null),
          () => undefined,
        );
    };
    read();
    let unlisten: (() => void) | null = null;
    listen<{ path?: unknown; key?: unknown }>('store://change', (e) => {
      const path = e.payload?.path;
      const key = e.payload?.key;
      // The store also holds a key per uploaded day: only a change of the room (or of the file
      // as a whole) is read again.
      if (typeof path === 'string' && path.endsWith(STORE_FILES.sync) && (key === 'room' || typeof key !== 'string')) read();
    }).then(
      (stop) => {
        if (current) unlisten = stop;
        else stop();
      },
      () => undefined,
    );
    return () => {
      current = false;
      unlisten?.();
    };
  }, [key]);
  return paired;
}
