// Whether this computer holds a device sync room, as stored: read again when `key` changes and
// whenever the sync store changes, so a pairing made or left elsewhere shows at once.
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
    listen<{ path?: unknown }>('store://change', (e) => {
      const path = e.payload?.path;
      if (typeof path === 'string' && path.endsWith(STORE_FILES.sync)) read();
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
