// Events from the host and the core to this window. The host pushes every event over the bridge,
// so listening needs no command; this module only names the events the pages follow.
import type { StoreChange } from './store';
import { listen, unlisten, type EventHandler, type UnlistenFn, type ZavoEvent } from './ipc';

export { listen, unlisten, type EventHandler, type UnlistenFn, type ZavoEvent };

export const EVENTS = {
  storeChange: 'store://change',
  timerComplete: 'timer-complete',
  openDrinkHistory: 'zavo:open-drink-history',
  drinkRecorded: 'zavo:drink-recorded',
  menuAction: 'menu://action',
  updaterProgress: 'updater://progress',
} as const;

export function listenStoreChange(handler: (change: StoreChange) => void): Promise<UnlistenFn> {
  return listen<StoreChange>(EVENTS.storeChange, (event) => {
    const payload = event.payload;
    if (payload && typeof payload === 'object') handler(payload);
  });
}
