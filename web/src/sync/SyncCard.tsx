// The sync card: create a room, join one by its pairing code, confirm or cancel the merge of a
// join, see and remove the paired device, remind on this computer for two hours, refresh the code
// and unlink. Every action is one
// provider operation under a 20-second limit; what the card shows is the provider's state.
import { LaptopIcon, SmartphoneIcon } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { Input } from '../components/ui/input';
import { toast } from '../components/ui/sonner';
import { Switch } from '../components/ui/switch';
import { WholePhrases, WholeWords } from '../components/ui/whole-phrases';
import { MOBILE_APP_STORE_URL } from '../platform/build';
import { formatTimeOfDay } from '../i18n/dateFormats';
import { formatDuration, formatNumber, formatStoredClock } from '../i18n/figures';
import { useI18n } from '../i18n/I18nProvider';
import { openUrl } from '../platform/opener';
import { firebaseSyncProvider, PRESENCE_ONLINE_MS, type SyncDevice, type SyncState } from './firebaseSyncProvider';
import { afterFailure, failureKey, NO_BLOCK, secondsLeft, withTimeLimit, type WrongCodeState } from './joinGuard';
import { dayKeyList, formatDayDate } from '../drinks/model';
import { platformLabel } from './crossDeviceToday';
import { isProjectConfigured, isValidRoomCode } from './roomCodes';
import type { SharedConfig } from './sharedConfig';

type Action = 'create' | 'join' | 'merge' | 'abort' | 'refresh' | 'unbind' | 'remove' | 'takeover';
type Translate = (key: string, vars?: Record<string, string | number>) => string;

// Errors the provider reports in its state, with their own text.
const STATE_ERROR_KEYS: Record<string, string | undefined> = {
  REMOVED_BY_PEER: 'sync.error.removedByPeer',
  LEFT_FOR_ACCOUNT: 'sync.error.leftForAccount',
};

// The card's clock; tests move it instead of waiting.
export const cardClock = { now: (): number => Date.now() };

const isPhone = (d: SyncDevice): boolean => d.role === 'mobile' || d.platform === 'ios' || d.platform === 'android';

function deviceName(d: SyncDevice | undefined, t: Translate): string {
  if (!d) return t('sync.deviceMobile');
  return platformLabel(d.platform) ?? t(d.role === 'mobile' ? 'sync.deviceMobile' : 'sync.deviceDesktop');
}

function reasonText(reason: string, t: Translate): string {
  if (reason === 'locked') return t('sync.deviceLocked');
  if (reason === 'manual_pause') return t('sync.devicePaused');
  return t('sync.deviceActive');
}

export function deviceStateText(d: SyncDevice, now: number, t: Translate): string {
  if (d.isSelf) return reasonText(d.reason, t);
  if (!d.lastSeen || now - d.lastSeen > PRESENCE_ONLINE_MS) return t('sync.deviceOffline');
  if (d.available) return t('sync.deviceActive');
  if (d.reason === 'locked' || d.reason === 'manual_pause') return reasonText(d.reason, t);
  return t('sync.deviceOffline');
}

// The days the other device's data could not be merged into, by their dates in the page's
// language: the first few, then how many more.
const REFUSED_DAYS_SHOWN = 5;
export function refusedDaysText(keys: readonly string[], t: Translate, locale: string): string {
  const { list, more } = dayKeyList(keys, locale, REFUSED_DAYS_SHOWN);
  return more > 0 ? t('sync.refusedDaysMore', { dates: list, count: more }) : t('sync.refusedDays', { dates: list });
}

export function configRows(diff: SharedConfig, t: Translate, locale: string): Array<[string, string]> {
  const rows: Array<[string, string]> = [];
  if (diff.gap) rows.push([t('sync.config.gap'), t('sync.config.minutes', { value: diff.gap })]);
  if (diff.gold) rows.push([t('sync.config.gold'), `${formatNumber(Number(diff.gold), locale)} ml`]);
  if (diff.weekdays && diff.weekdays.length > 0) {
    const fmt = new Intl.DateTimeFormat(locale, { weekday: 'short' });
    rows.push([t('sync.config.weekdays'), diff.weekdays.map((n) => fmt.format(new Date(2024, 0, 7 + n))).join(' ')]);
  }
  if (diff.timeStart !== undefined || diff.timeEnd !== undefined) {
    const clock = (value: string | undefined) => (value === undefined ? '—' : formatStoredClock(value, locale));
    rows.push([t('sync.config.timeRange'), `${clock(diff.timeStart)}–${clock(diff.timeEnd)}`]);
  }
  if (diff.quickAmounts && diff.quickAmounts.length > 0)
    rows.push([t('sync.config.quickAmounts'), `${diff.quickAmounts.map((amount) => formatNumber(amount, locale)).join(' / ')} ml`]);
  if (typeof diff.isSound === 'boolean') rows.push([t('sync.config.sound'), t(diff.isSound ? 'sync.config.on' : 'sync.config.off')]);
  return rows;
}

export function SyncCard({ variant = 'desktop', showTitle = true }: { variant?: 'desktop' | 'mobile'; showTitle?: boolean }) {
  const { t, locale } = useI18n();
  const provider = firebaseSyncProvider;
  const [state, setState] = useState<SyncState>(provider.getState());
  const [code, setCode] = useState('');
  const [running, setRunning] = useState<Action | null>(null);
  const [actionError, setActionError] = useState('');
  const [actionNote, setActionNote] = useState('');
  const [joinOpen, setJoinOpen] = useState(false);
  const [unlinkOpen, setUnlinkOpen] = useState(false);
  const [keepCloudData, setKeepCloudData] = useState(false);
  const [removing, setRemoving] = useState<SyncDevice | null>(null);
  const [guard, setGuard] = useState<WrongCodeState>(NO_BLOCK);
  const [left, setLeft] = useState(0);
  const guardRef = useRef(guard);
  guardRef.current = guard;
  const codeField = useRef<HTMLInputElement>(null);
  const configured = isProjectConfigured(0);

  useEffect(() => {
    provider.setDeviceRole(variant);
    const stop = provider.subscribe(setState);
    if (configured) void provider.restore(variant);
    return () => {
      stop();
      if (provider.getState().pendingMerge) {
        void provider.abortJoin().catch(() => undefined);
        toast(t('sync.merge.abortedOnLeave'));
      }
    };
    // The card starts again only for a new role; a change of language does not restart it.
  }, [variant, provider, configured]);

  useEffect(() => {
    if (!guard.blockedUntil) return;
    const tick = (): void => {
      const s = secondsLeft(guardRef.current, cardClock.now());
      setLeft(s);
      if (s === 0) setGuard((g) => ({ ...g, blockedUntil: 0 }));
    };
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [guard.blockedUntil]);

  useEffect(() => {
    if (joinOpen) codeField.current?.focus();
  }, [joinOpen]);

  async function run(action: Action, work: () => Promise<unknown>, after?: () => void): Promise<boolean> {
    setRunning(action);
    setActionError('');
    setActionNote('');
    try {
      await withTimeLimit(work());
      after?.();
      return true;
    } catch (error) {
      const m = error instanceof Error ? error.message : String(error);
      const c = typeof (error as { code?: unknown } | null)?.code === 'string' ? (error as { code: string }).code : '';
      setGuard((g) => afterFailure(g, m, cardClock.now()));
      setActionError(t(failureKey(m, c)));
      return false;
    } finally {
      setRunning(null);
    }
  }

  const busy = running !== null;
  const blocked = left > 0 || guard.blockedUntil > cardClock.now();
  const canJoin = !busy && !blocked && isValidRoomCode(code);
  const room = state.room;
  const pending = state.pendingMerge;
  const paired = !!room && room.members.length >= 2;
  const other = state.devices.find((d) => !d.isSelf);
  const now = provider.nowMs();

  const join = (): void => {
    if (!canJoin) return;
    void run(
      'join',
      async () => {
        await provider.initialize();
        await provider.beginJoin(code);
      },
      () => {
        setGuard((g) => ({ ...g, count: 0 }));
        setCode('');
        setJoinOpen(false);
      },
    );
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>): void => {
    if (e.key === 'Enter') join();
  };

  // A build without the store's address has nowhere to send the user: no card then.
  const installButton = MOBILE_APP_STORE_URL ? (
    <Button
      variant="outline"
      className="h-auto w-full flex-col items-start py-2 text-left"
      onClick={() => void openUrl(MOBILE_APP_STORE_URL).catch(() => undefined)}
    >
      <span>{t('crossDevice.installMobile')}</span>
      <span className="text-xs font-normal text-muted-foreground">{t('crossDevice.installMobileHint')}</span>
    </Button>
  ) : null;

  let statusLine: { text: string; dot: string } | null = null;
  if (room && !pending) {
    if (state.status === 'error') statusLine = { text: t('sync.state.error'), dot: 'bg-destructive' };
    else if (state.status === 'offline') statusLine = { text: t('sync.state.offline'), dot: 'bg-muted-foreground' };
    else if (state.syncing || state.status === 'connecting') statusLine = { text: t('sync.state.syncing'), dot: 'bg-amber-500' };
    else if (paired) statusLine = { text: t('sync.connected', { device: deviceName(other, t) }), dot: 'bg-green-500' };
    else statusLine = { text: t('sync.state.waiting'), dot: 'bg-amber-500' };
  }

  const stateError = state.error;
  const stateErrorKey = STATE_ERROR_KEYS[stateError ?? ''];
  const errorText = actionError || (stateError ? t(stateErrorKey ?? 'sync.error.generic') : '');
  const errorTip = stateError && !stateErrorKey ? stateError : undefined;
  const rows = pending ? configRows(pending.configDiff, t, locale) : [];

  return (
    <div data-sync-card={variant} data-sync-status={state.status} className="space-y-4 rounded-lg border p-4 text-sm">
      {showTitle && <h2 className="text-base font-semibold">{t('sync.title')}</h2>}
      {!room && <p className="text-muted-foreground">{t(configured ? 'sync.description' : 'sync.descriptionUnavailable')}</p>}
      {!room && configured && (
        <p data-sync-pairing-rule="" className="text-muted-foreground">
          {t('sync.pairingRule')}
        </p>
      )}

      {statusLine && (
        <div data-sync-status-line="" className="flex items-center gap-2">
          <span className={`inline-block size-2 rounded-full ${statusLine.dot}`} />
          <span>{statusLine.text}</span>
        </div>
      )}

      {!room && configured && !joinOpen && (
        <div className="space-y-2">
          <Button
            disabled={busy}
            onClick={() =>
              void run('create', async () => {
                await provider.initialize();
                await provider.createRoom();
              })
            }
          >
            {t('sync.create')}
          </Button>
          <div>
            <button
              type="button"
              className="text-primary underline-offset-4 hover:underline disabled:opacity-50"
              disabled={busy}
              onClick={() => {
                setActionError('');
                setJoinOpen(true);
              }}
            >
              {t('sync.joinLink')}
            </button>
          </div>
        </div>
      )}

      {!room && configured && joinOpen && (
        <div className="space-y-2">
          <Input
            ref={codeField}
            data-sync-code-input=""
            value={code}
            maxLength={9}
            placeholder={t('sync.codePlaceholder')}
            aria-label={t('sync.codePlaceholder')}
            className="font-mono tracking-widest"
            onChange={(e) => setCode(e.target.value.toUpperCase().slice(0, 9))}
            onKeyDown={onKey}
          />
          {left > 0 && (
            <p data-sync-blocked={left} className="text-destructive">
              {t('sync.rateLimit', { duration: formatDuration(left, t) })}
            </p>
          )}
          <div className="flex gap-2">
            <Button disabled={!canJoin} onClick={join}>
              {t('sync.join')}
            </Button>
            <Button
              variant="outline"
              disabled={busy}
              onClick={() => {
                setJoinOpen(false);
                setCode('');
                setActionError('');
              }}
            >
              {t('sync.cancel')}
            </Button>
          </div>
        </div>
      )}

      {!room && configured && installButton}

      {pending && (
        <div data-sync-merge="" className="space-y-2 rounded-md border p-3">
          <h3 className="font-medium">{t('sync.merge.title')}</h3>
          <p>
            {t('sync.merge.body', {
              remoteDays: pending.remoteDays,
              remoteEntries: pending.remoteEntries,
              localDays: pending.localDays,
              localEntries: pending.localEntries,
            })}
          </p>
          <p className="text-muted-foreground">{t('sync.merge.hint')}</p>
          {rows.length === 0 ? (
            <p data-sync-config-same="">{t('sync.merge.configSame')}</p>
          ) : (
            <div data-sync-config-diff="">
              <p>{t('sync.merge.configTitle')}</p>
              <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
                {rows.slice(0, 3).map(([label, value]) => (
                  <div key={label} className="contents">
                    <dt className="text-muted-foreground">{label}</dt>
                    <dd className="text-right">{value}</dd>
                  </div>
                ))}
              </dl>
              {rows.length > 3 && <p className="text-muted-foreground">{t('sync.merge.configMore', { count: rows.length - 3 })}</p>}
            </div>
          )}
          <div className="flex gap-2">
            <Button
              disabled={busy}
              onClick={() => {
                // The other device's settings listed in the preview are taken over with the
                // room's first snapshot after the confirmation.
                const takesSettings = rows.length > 0;
                void run(
                  'merge',
                  () => provider.confirmJoin(),
                  () => {
                    if (takesSettings) setActionNote(t('sync.merge.configApplied'));
                  },
                );
              }}
            >
              {t('sync.merge.confirm')}
            </Button>
            <Button variant="outline" disabled={busy} onClick={() => void run('abort', () => provider.abortJoin())}>
              {t('sync.merge.cancel')}
            </Button>
          </div>
        </div>
      )}

      {room && !pending && paired && (
        <div className="space-y-2">
          <h3 className="font-medium">{t('sync.devicesTitle')}</h3>
          <ul data-sync-devices="" className="space-y-2">
            {state.devices.map((d) => (
              <li
                key={d.uid}
                data-sync-device={d.isSelf ? 'self' : 'other'}
                className={`flex items-center gap-3 rounded-md border p-2 ${d.isPrimary ? 'border-primary' : ''}`}
              >
                {isPhone(d) ? <SmartphoneIcon className="size-4" /> : <LaptopIcon className="size-4" />}
                <div className="flex-1">
                  <div>
                    {deviceName(d, t)}
                    {d.isPrimary && <span className="ml-2 rounded bg-primary/10 px-1 text-xs text-primary">{t('sync.devicePrimary')}</span>}
                    {d.isSelf && <span className="text-muted-foreground"> · {t('sync.deviceSelf')}</span>}
                  </div>
                  <div className="text-xs text-muted-foreground">{deviceStateText(d, now, t)}</div>
                </div>
                {!d.isSelf && (
                  <Button variant="outline" size="sm" disabled={busy} onClick={() => setRemoving(d)}>
                    {t('sync.deviceRemove')}
                  </Button>
                )}
              </li>
            ))}
          </ul>
          {!state.devices.some(isPhone) && installButton}
          {state.nextReminderAt ? <p>{t('sync.nextReminder', { time: formatTimeOfDay(state.nextReminderAt, locale) })}</p> : null}
          <div className="flex flex-wrap gap-2">
            {!state.isPrimary && (
              <Button variant="outline" data-sync-takeover="" disabled={busy} onClick={() => void run('takeover', () => provider.takeOverForTwoHours())}>
                {t('sync.takeoverDesktop')}
              </Button>
            )}
            <Button variant="destructive" disabled={busy} onClick={() => setUnlinkOpen(true)}>
              {t('sync.unbind')}
            </Button>
          </div>
          {state.lastSyncedAt ? (
            <p data-sync-last={state.lastSyncedAt} className="text-muted-foreground">
              {t('sync.lastSynced', { time: formatTimeOfDay(state.lastSyncedAt, locale) })}
            </p>
          ) : null}
          {state.refusedDays.length > 0 ? (
            <>
              <p data-sync-refused={state.refusedDays.join(' ')} className="text-amber-700 dark:text-amber-400">
                <WholePhrases text={refusedDaysText(state.refusedDays, t, locale)} phrases={state.refusedDays.map((k) => formatDayDate(k, locale))} />
              </p>
              {state.refusedReasons.map((reason) => (
                <p key={reason} data-sync-refused-reason="" className="text-xs text-amber-700 dark:text-amber-400">
                  <WholeWords text={reason} />
                </p>
              ))}
            </>
          ) : null}
        </div>
      )}

      {room && !pending && !paired && (
        <div className="space-y-2">
          <div className="text-muted-foreground">{t('sync.codeLabel')}</div>
          <div data-sync-invite-code="" className="font-mono text-2xl tracking-[0.3em]">
            {room.inviteCode}
          </div>
          <p className="text-muted-foreground">{t('sync.waitingHint')}</p>
          <div className="flex gap-2">
            <Button variant="outline" disabled={busy} onClick={() => void run('refresh', () => provider.refreshInviteCode())}>
              {t('sync.refreshCode')}
            </Button>
            <Button variant="destructive" disabled={busy} onClick={() => setUnlinkOpen(true)}>
              {t('sync.unbind')}
            </Button>
          </div>
        </div>
      )}

      {errorText && (
        <p data-sync-error="" className="text-destructive" title={errorTip}>
          {errorText}
        </p>
      )}
      {!errorText && actionNote && <p data-sync-note="">{actionNote}</p>}

      <Dialog open={unlinkOpen} onOpenChange={(open) => !busy && setUnlinkOpen(open)}>
        <DialogContent onEscapeKeyDown={(e) => busy && e.preventDefault()} onInteractOutside={(e) => busy && e.preventDefault()}>
          <DialogHeader>
            <DialogTitle>{t('sync.unbindTitle')}</DialogTitle>
            <DialogDescription>{t('sync.unbindDesc')}</DialogDescription>
          </DialogHeader>
          {paired ? (
            <label className="flex items-center justify-between gap-3">
              <span>
                {t('sync.unbindKeep')}
                <span className="block text-xs text-muted-foreground">{t('sync.unbindKeepHint')}</span>
              </span>
              <Switch checked={keepCloudData} onCheckedChange={setKeepCloudData} disabled={busy} />
            </label>
          ) : (
            <p className="text-muted-foreground">{t('sync.unbindSoloHint')}</p>
          )}
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={() => setUnlinkOpen(false)}>
              {t('sync.cancel')}
            </Button>
            <Button
              variant="destructive"
              disabled={busy}
              onClick={() =>
                void run(
                  'unbind',
                  () => provider.unbind({ keepCloudData }),
                  () => setUnlinkOpen(false),
                )
              }
            >
              {t('sync.unbind')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={removing !== null} onOpenChange={(open) => !open && !busy && setRemoving(null)}>
        <DialogContent onEscapeKeyDown={(e) => busy && e.preventDefault()} onInteractOutside={(e) => busy && e.preventDefault()}>
          <DialogHeader>
            <DialogTitle>{t('sync.removeDeviceTitle')}</DialogTitle>
            <DialogDescription>{t('sync.removeDeviceDesc', { device: deviceName(removing ?? undefined, t) })}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={() => setRemoving(null)}>
              {t('sync.cancel')}
            </Button>
            <Button
              variant="destructive"
              disabled={busy}
              onClick={() => {
                const target = removing;
                if (!target) return;
                void run(
                  'remove',
                  () => provider.removeDevice(target.uid),
                  () => setActionNote(t('sync.deviceRemoved')),
                ).finally(() => setRemoving(null));
              }}
            >
              {t('sync.deviceRemove')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
