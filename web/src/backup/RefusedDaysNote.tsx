// The days of a backup, a cloud copy or another device's data that could not come in, whole or in
// part: the first few dates, then how many more, and below them each reason the core gave once (a
// reason that names its own day, as a date written wrongly, stays in the tooltip with the others).
import type { RefusedDay } from '../platform/commands';
import { dayKeyList, formatDayDate } from '../drinks/model';
import { WholePhrases, WholeWords } from '../components/ui/whole-phrases';
import { useI18n } from '../i18n/I18nProvider';

const REFUSED_DAYS_SHOWN = 5;

// `text` and `textMore` are the keys of the dates line: {dates}, and {dates} with {count} more.
export function RefusedDaysNote({
  days,
  text: textKey = 'settings.data.import.refusedDays',
  textMore = 'settings.data.import.refusedDaysMore',
  ...data
}: { days: readonly RefusedDay[]; text?: string; textMore?: string } & Record<`data-${string}`, string>) {
  const { t, locale } = useI18n();
  const list = dayKeyList(
    days.map((d) => d.dateKey),
    locale,
    REFUSED_DAYS_SHOWN,
  );
  const text = list.more > 0 ? t(textMore, { dates: list.list, count: list.more }) : t(textKey, { dates: list.list });
  const reasons = [...new Set(days.filter((d) => !d.reason.includes(d.dateKey)).map((d) => d.reason))].filter((r) => r !== '');
  return (
    <div
      {...data}
      data-refused-days={days.map((d) => d.dateKey).join(' ')}
      title={days.map((d) => `${d.dateKey}: ${d.reason}`).join('\n')}
      className="mt-2 break-words text-xs text-amber-700 dark:text-amber-400"
    >
      <p>
        <WholePhrases text={text} phrases={days.map((d) => formatDayDate(d.dateKey, locale))} />
      </p>
      {reasons.map((reason) => (
        <p key={reason} data-refused-reason="" className="mt-1">
          <WholeWords text={reason} />
        </p>
      ))}
    </div>
  );
}
