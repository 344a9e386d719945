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

// A katakana word ("リマインダー", its long-vowel mark and small letters included).
const KATAKANA_WORD = /[\u30a1-\u30fa\u30fc]{2,}/g;

// Text whose katakana words never break across lines: a Japanese line may break between most
// characters, but a reader meets 「リマイン」 and 「ダー」 as two words. `phrases` are kept whole
// as well (a time of day: a Chinese line may break between "上午" and "9:00").
export function WholeWords({ text, phrases = [] }: { text: string; phrases?: readonly string[] }) {
  return <WholePhrases text={text} phrases={[...(text.match(KATAKANA_WORD) ?? []), ...phrases]} />;
}
