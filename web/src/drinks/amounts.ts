// The rules a drink amount meets on the pages, each the core's own (the shared rules test holds
// them together): what `record_drink` records, which the quick amounts are kept to, and what a
// quick amount shared with a paired device may be.

// A drink the user records: 10 to 1000 ml in steps of 10.
export const RECORD_AMOUNT_MIN = 10;
export const RECORD_AMOUNT_MAX = 1000;
export const RECORD_AMOUNT_STEP = 10;

// What `record_drink` accepts; anything else would be refused for good.
export function isRecordableAmount(amount: number): boolean {
  return Number.isInteger(amount) && amount >= RECORD_AMOUNT_MIN && amount <= RECORD_AMOUNT_MAX && amount % RECORD_AMOUNT_STEP === 0;
}

// `amount` brought into the recordable range (its step is not enforced).
export function clampToRecordRange(amount: number): number {
  return Math.min(RECORD_AMOUNT_MAX, Math.max(RECORD_AMOUNT_MIN, amount));
}

// One quick amount two paired devices share: 10 to 2000 ml in steps of 10. Wider than what a drink
// may record; the pages show a larger one as the largest recordable amount.
export const SHARED_QUICK_AMOUNT_MIN = 10;
export const SHARED_QUICK_AMOUNT_MAX = 2000;
export const SHARED_QUICK_AMOUNT_STEP = 10;

export function isSharedQuickAmount(amount: unknown): amount is number {
  return (
    Number.isInteger(amount) &&
    (amount as number) >= SHARED_QUICK_AMOUNT_MIN &&
    (amount as number) <= SHARED_QUICK_AMOUNT_MAX &&
    (amount as number) % SHARED_QUICK_AMOUNT_STEP === 0
  );
}
