// Text in which some phrases never break across lines: a date in a list ("Nov 3, 1998") is read
// as one thing and stays on one line, while the text around it wraps as usual.
import type { ReactNode } from 'react';

export function WholePhrases({ text, phrases }: { text: string; phrases: readonly string[] }) {
  const wanted = [...new Set(phrases)].filter((p) => p !== '');
  const parts: ReactNode[] = [];
  let rest = text;
  while (rest !== '') {
    let at = -1;
    let found = '';
    for (const phrase of wanted) {
      const i = rest.indexOf(phrase);
      if (i >= 0 && (at < 0 || i < at || (i === at && phrase.length > found.length))) {
        at = i;
        found = phrase;
      }
    }
    if (at < 0) {
      parts.push(rest);
      break;
    }
    if (at > 0) parts.push(rest.slice(0, at));
    parts.push(
      <span key={parts.length} className="whitespace-nowrap">
        {found}
      </span>,
    );
    rest = rest.slice(at + found.length);
  }
  return <>{parts}</>;
}
