// The core's commands the pages call, in one table: each argument's key and the type the core
// converts it to, and the answer's type. `call` is typed from the table, so a misspelt name, a
// missing or stray argument or a value of the wrong type is a compile error. A page test checks
// the table against the core's own command table (names, argument keys and types).
//
// The host's facility calls ("plugin:…", see window.ts, store.ts, tray.ts and their neighbours)
// do not reach the core's dispatcher and are not listed here.
import { invoke } from './ipc';

// The argument types of the core's command table, by the same names.
export type CoreArgType =
  'Bool' | 'U32' | 'U64' | 'I64' | 'Text' | 'OptionalText' | 'Bytes' | 'U64Array' | 'List' | 'Value' | 'OptionalValue' | 'OptionalOutcome';

type OptionalArgType = 'OptionalText' | 'OptionalValue' | 'OptionalOutcome';

// What the pages send for each argument type (the core refuses integers out of range itself).
interface ArgValues {
  Bool: boolean;
  U32: number;
  U64: number;
  I64: number;
  Text: string;
  OptionalText: string | null;
  Bytes: number[];
  U64Array: number[];
  List: unknown[];
  Value: unknown;
  OptionalValue: unknown;
  OptionalOutcome: 'confirmed' | 'skipped' | 'timedOut' | null;
}

// ---- answers, as the core writes them

export interface DrinkRecorded {
  date: string;
  total: number;
  goal: number;
  added: boolean;
  goalReached: boolean;
  nextAt: number;
}

export interface DrinkUndone {
  total: number;
  undone: boolean;
}

export interface StreakSummary {
  current: number;
  best: number;
  todayCompleted: boolean;
  milestone: number;
  cardsLeft: number;
  makeups: string[];
  candidates: Array<{ date: string; total: number; missing: number; resultingCurrent: number }>;
}

export interface DesktopNotificationState {
  status: 'granted' | 'denied' | 'unknown';
  bundleId: string;
  settingsUrl: string;
}

// Read field by field by its callers, which check each value.
export interface DesktopSyncState {
  available?: unknown;
  reason?: unknown;
  nextReminderAt?: unknown;
  remoteReminderAt?: unknown;
  // "counting" (nextReminderAt is the next reminder), "paused" or "idle".
  timer?: unknown;
}

export interface RefusedDay {
  dateKey: string;
  reason: string;
}

export interface ImportPreview {
  token: string;
  fileName: string;
  days: number;
  newDays: number;
  skippedDays: number;
  newAmount: number;
  detailedEntries: number;
  firstDate: string;
  lastDate: string;
  // Days of the file left out, or imported without some drink, with the reason (the core's text).
  refusedDays?: RefusedDay[];
}

export interface ImportResult {
  importedDays: number;
  skippedDays: number;
  importedAmount: number;
  alreadyImported: boolean;
  // Days of the file left out, or imported without some drink, with the reason (as the preview).
  refusedDays?: RefusedDay[];
}

export interface RestoreResult {
  importedDays: number;
  skippedDays: number;
  importedAmount: number;
  reminderDays: number;
  configKeys: number;
  // Days of the snapshot left out, or restored without some drink, with the reason.
  refusedDays?: RefusedDay[];
  // Reminder days of the snapshot left out, with the reason.
  refusedReminderDays?: RefusedDay[];
}

export interface SyncMergeResult {
  changedDays: number;
  addedEntries: number;
  revokedEntries: number;
  // The number of days named in refusedDays.
  rejectedDays: number;
  // Days left out, or merged without some entry, with the reason (the core's text).
  refusedDays?: RefusedDay[];
  // The local days that now hold what the batch brought for them.
  coveredDays?: string[];
  // The days left out for the history's bound, with the bytes each would have added.
  roomNeeded?: Record<string, number>;
  // The bytes the history may still grow by from elsewhere, after the merge.
  historyRoom?: number;
}

interface CommandShape {
  args: Readonly<Record<string, CoreArgType>>;
}

const none = {} as const;

// Every core command the pages call. Argument keys and types as in the core's command table.
export const COMMANDS = {
  quit: { args: none },
  get_app_runtime_info: { args: none },
  enable_silent_autostart: { args: none },
  google_oauth_available: { args: none },
  google_oauth_cancel: { args: none },
  google_oauth_sign_in: { args: none },
  sync_set_remote_reminder: { args: { nextAt: 'I64' } },
  record_drink: { args: { amount: 'U64', requestId: 'Text', drinkType: 'OptionalText' } },
  undo_drink: { args: { date: 'Text', requestId: 'Text' } },
  drink_history_kept_copy: { args: { dismiss: 'OptionalText' } },
  get_streak: { args: none },
  ack_streak: { args: { days: 'U32' } },
  save_stats_png: { args: { bytes: 'Bytes' } },
  save_drink_history_csv: { args: { content: 'OptionalText', texts: 'OptionalValue' } },
  analytics_log: { args: { name: 'Text', params: 'OptionalValue' } },
  analytics_is_enabled: { args: none },
  analytics_set_enabled: { args: { enabled: 'Bool' } },
  analytics_sync_properties: { args: none },
  analytics_record_exception: { args: { message: 'OptionalText', stack: 'OptionalText', screen: 'OptionalText' } },
  start_timer: { args: none },
  pause_timer: { args: none },
  reset_timer: { args: none },
  sync_desktop_state: { args: none },
  sync_set_suppressed: { args: { suppressed: 'Bool' } },
  call_reminder: { args: none },
  get_reminder_session: { args: none },
  record_reminder_drink: { args: { amount: 'U64', session: 'Text' } },
  hold_reminder_countdown: { args: none },
  hide_reminder_window: { args: { label: 'Text' } },
  hide_reminder_windows: { args: { outcome: 'OptionalOutcome', expectedSession: 'OptionalText' } },
  get_desktop_notification_state: { args: none },
  open_desktop_notification_settings: { args: none },
  send_desktop_test_notification: { args: none },
  send_desktop_reminder_notification: { args: { amounts: 'U64Array' } },
  set_desktop_widget: { args: { enabled: 'Bool' } },
  set_desktop_widget_always_on_top: { args: { alwaysOnTop: 'Bool' } },
  open_desktop_widget_main: { args: none },
  export_drink_backup: { args: none },
  preview_drink_import: { args: none },
  confirm_drink_import: { args: { token: 'Text' } },
  export_cloud_snapshot: { args: { maxBytes: 'OptionalValue' } },
  restore_cloud_snapshot: { args: { payload: 'Value' } },
  sync_export_local_days: { args: none },
  sync_merge_remote_days: { args: { days: 'List' } },
  sync_export_changed_days: { args: { cursor: 'OptionalText', after: 'OptionalText' } },
} as const satisfies Record<string, CommandShape>;

export type CommandName = keyof typeof COMMANDS;

// The answer of each command (void: the core answers null). Answers the callers take apart
// themselves are `unknown`.
export interface CommandAnswers {
  quit: void;
  get_app_runtime_info: Record<string, unknown> | null;
  enable_silent_autostart: void;
  google_oauth_available: boolean;
  google_oauth_cancel: void;
  // The signed-in account's token.
  google_oauth_sign_in: string;
  sync_set_remote_reminder: void;
  record_drink: DrinkRecorded;
  undo_drink: DrinkUndone;
  // Where the drink history was kept when it could not be read at start; null when it was read.
  drink_history_kept_copy: string | null;
  get_streak: StreakSummary;
  ack_streak: void;
  // The saved file's path; null when the save dialog was cancelled.
  save_stats_png: string | null;
  save_drink_history_csv: string | null;
  analytics_log: void;
  analytics_is_enabled: boolean;
  analytics_set_enabled: void;
  analytics_sync_properties: void;
  analytics_record_exception: void;
  start_timer: void;
  pause_timer: void;
  reset_timer: void;
  sync_desktop_state: DesktopSyncState | null;
  sync_set_suppressed: void;
  call_reminder: void;
  get_reminder_session: string | null;
  record_reminder_drink: DrinkRecorded;
  hold_reminder_countdown: void;
  hide_reminder_window: void;
  hide_reminder_windows: void;
  get_desktop_notification_state: DesktopNotificationState;
  open_desktop_notification_settings: void;
  send_desktop_test_notification: void;
  send_desktop_reminder_notification: void;
  set_desktop_widget: void;
  set_desktop_widget_always_on_top: void;
  open_desktop_widget_main: void;
  export_drink_backup: string | null;
  preview_drink_import: ImportPreview | null;
  confirm_drink_import: ImportResult;
  export_cloud_snapshot: unknown;
  restore_cloud_snapshot: RestoreResult;
  sync_export_local_days: unknown;
  sync_merge_remote_days: SyncMergeResult;
  sync_export_changed_days: unknown;
}

// Every listed command has an answer type and every answer type a listed command.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const answersMatchTable: Same<CommandName, keyof CommandAnswers> = true;
void answersMatchTable;

type ArgTable<N extends CommandName> = (typeof COMMANDS)[N]['args'];
type RequiredKeys<T> = { [K in keyof T]: T[K] extends OptionalArgType ? never : K }[keyof T];
type OptionalKeys<T> = { [K in keyof T]: T[K] extends OptionalArgType ? K : never }[keyof T];
type ArgsFrom<T> = [keyof T] extends [never]
  ? Record<string, never>
  : { [K in RequiredKeys<T>]: T[K] extends CoreArgType ? ArgValues[T[K]] : never } & {
      [K in OptionalKeys<T>]?: T[K] extends CoreArgType ? ArgValues[T[K]] : never;
    };

export type CommandArgs<N extends CommandName> = ArgsFrom<ArgTable<N>>;
export type CommandAnswer<N extends CommandName> = CommandAnswers[N];

// A command without arguments may be called without an object.
type ArgsParameter<N extends CommandName> = [keyof ArgTable<N>] extends [never] ? [args?: CommandArgs<N>] : [args: CommandArgs<N>];

// Resolves with the command's answer; rejects with its rejection (usually the core's text).
export function call<N extends CommandName>(name: N, ...args: ArgsParameter<N>): Promise<CommandAnswer<N>> {
  return invoke<CommandAnswer<N>>(name, args[0] as Record<string, unknown> | undefined);
}
