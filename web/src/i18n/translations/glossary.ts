// One word for each thing, per language: the words every text of the pages and of the core uses
// for a recorded drink, the history of drinks (as the sidebar names it), the daily goal, a
// reminder of this program, a notification of the desktop, undoing a drink and pausing the
// reminders. `avoid` holds what a reader would take for a second thing, or a second voice.
export type Glossary = {
  drink: string;
  history: string;
  goal: string;
  reminder: string;
  notification: string;
  undo: string;
  pause: string;
  avoid: Array<{ pattern: RegExp; why: string }>;
};

export const GLOSSARY: Record<string, Glossary> = {
  'en-US': {
    drink: 'drink',
    history: 'History',
    goal: 'goal',
    reminder: 'reminder',
    notification: 'notification',
    undo: 'Undo',
    pause: 'pause',
    avoid: [
      { pattern: /\bdrink records page\b|\bReminder page\b/i, why: 'a page named otherwise than in the sidebar' },
      {
        pattern: /(?<![{\w.])entr(y|ies)\b|\bdrink records?\b|\blocal records\b|\brecords? (id|file)\b/i,
        why: 'a recorded drink is a "drink", all of them the "drink history"',
      },
      { pattern: /\breminder hours\b/i, why: 'the row is "Active hours"' },
      { pattern: /(?<![.\w])weekdays\b/i, why: 'weekdays are Monday to Friday to an American reader; reminders may come on all seven days' },
      { pattern: /\byour (year of )?drinking\b/i, why: '"your drinking" reads as drinking alcohol' },
      { pattern: /\b(computer|phone) reminds\b/i, why: 'say where the reminders come from' },
      { pattern: /\.\.\./, why: 'the ellipsis is one character (…)' },
    ],
  },
  'zh-CN': {
    drink: '喝水',
    history: '饮水记录',
    goal: '目标',
    reminder: '提醒',
    notification: '通知',
    undo: '撤销',
    pause: '暂停',
    avoid: [
      { pattern: /今天不提醒/, why: 'says there are no reminders today where none are left' },
      { pattern: /本时段/, why: 'the chosen period, called like the time of day (时段)' },
      { pattern: /笔(?!记本)/, why: 'a recorded drink is counted as 条 (or 杯), never 笔' },
      { pattern: /记录饮水|记水/, why: 'adding a drink is 记录喝水, as the tray says it' },
      { pattern: /关联|解除设备同步|设备同步已解除/, why: 'ending a device pairing is 解除配对' },
      { pattern: /\.\.\./, why: 'the ellipsis is …, not three full stops' },
      { pattern: /[「」『』]/, why: 'Mainland quotes are “ ”' },
    ],
  },
  'zh-TW': {
    drink: '喝水',
    history: '飲水紀錄',
    goal: '目標',
    reminder: '提醒',
    notification: '通知',
    undo: '移除',
    pause: '暫停',
    avoid: [
      { pattern: /環比|打開|點擊|應用(?!程式)|撤銷/, why: 'Mainland wording' },
      { pattern: /本時段/, why: 'the chosen period, called like the time of day (時段)' },
      { pattern: /筆記錄|雲端記錄|合併記錄|本機記錄保留|任何記錄|各自的記錄|重複的記錄/, why: 'the record as a noun is 紀錄' },
      { pattern: /今天不提醒/, why: 'says there are no reminders today where none are left' },
      { pattern: /\.\.\./, why: 'the ellipsis is …, not three full stops' },
    ],
  },
  'es-ES': {
    drink: 'bebida',
    history: 'Historial',
    goal: 'objetivo',
    reminder: 'recordatorio',
    notification: 'notificación',
    undo: 'Deshacer',
    pause: 'pausa',
    avoid: [
      { pattern: /\bmetas?\b/i, why: 'the goal is "objetivo"' },
      { pattern: /\bentradas?\b/i, why: 'a recorded drink is a "registro"' },
      { pattern: /registros de hidratación|historial de agua/i, why: 'the history is the "historial de bebidas"' },
      { pattern: /\bBebidos?\b/, why: 'said of a reminder or of an amount' },
      { pattern: /\bmóvil\b/i, why: 'the phone is the "teléfono"' },
      { pattern: /empareja/i, why: 'pairing is "vincular"' },
      { pattern: /\bequipo\b/i, why: 'the computer is the "ordenador"' },
      { pattern: /\.\.\./, why: 'the ellipsis is one character, "…"' },
      { pattern: /\bsalió mal\b/i, why: 'Spain says what has just happened in the perfect: "ha ido mal"' },
    ],
  },
  'pt-BR': {
    drink: 'bebida',
    history: 'Histórico',
    goal: 'meta',
    reminder: 'lembrete',
    notification: 'notificação',
    undo: 'Desfazer',
    pause: 'pausa',
    avoid: [
      { pattern: /\bmeta\b[^.;:]*\b(alcançada|concluída)\b/i, why: 'a goal is "atingida"' },
      { pattern: /registros de hidratação|histórico de água/i, why: 'the history is the "histórico de bebidas"' },
      { pattern: /\bBebid[oa]s? hoje\b|\bBebeu\b|Horário do dia/, why: 'wording a reader stumbles over' },
      { pattern: /aparelho/i, why: 'a device is a "dispositivo"' },
      { pattern: /\bbat(er|endo|eu|ida) a meta\b/i, why: 'a goal is "atingida", not "batida"' },
      { pattern: /\bavis(a|ar|o)\b/i, why: 'a reminder is a "lembrete"; "Avisos" names only the messages of the pages' },
      { pattern: /conta Google/, why: 'the account is a "conta do Google"' },
      { pattern: /\.\.\./, why: 'the ellipsis is one character (…)' },
      { pattern: /\b[Tt]ente (de novo|mais tarde)\b/, why: 'a retry is asked as "Tente novamente" (mais tarde)' },
      { pattern: /\b(para|no|do) desktop\b/i, why: 'the computer is the "computador"' },
    ],
  },
  'ja-JP': {
    drink: '飲水',
    history: '飲水履歴',
    goal: '目標',
    reminder: 'リマインダー',
    notification: '通知',
    undo: '取り消す',
    pause: '一時停止',
    avoid: [
      { pattern: /通知する|通知しません|通知方法/, why: 'a reminder of this program called a notification' },
      { pattern: /端末/, why: 'a device is a デバイス' },
      { pattern: /サインイン|コンピューター/, why: 'signing in is ログイン, the computer a パソコン' },
      { pattern: /リマインド(?!ー)/, why: 'a reminder is a リマインダー, never the verb リマインド' },
      { pattern: /インポート|エクスポート/, why: 'an import is a 読み込み, an export a 書き出し' },
      { pattern: /フォルダ(?!ー)|既に/, why: 'one spelling: フォルダー, すでに' },
      { pattern: /\.\.\.|[ぁ-んァ-ヶー一-龠][,!?:;()]|[(][ぁ-んァ-ヶ一-龠]/, why: 'Japanese punctuation is full-width: …、！？：（）' },
      {
        pattern: /(よう|ろう|こう|ように|かも|(?<!つ)いて|めて|けて|みて)[！。]?(?: \S+)?$|すごい|よくできました/,
        why: 'the product speaks in です・ます, not in plain or casual forms',
      },
    ],
  },
  'de-DE': {
    drink: 'Getränk',
    history: 'Verlauf',
    goal: 'Ziel',
    reminder: 'Erinnerung',
    notification: 'Benachrichtigung',
    undo: 'Rückgängig',
    pause: 'pausieren',
    avoid: [
      { pattern: /Trinkprotokoll|Trinkmeldung|Verlaufsseite/, why: 'the history is the "Verlauf" of "Trinkeinträge"' },
      { pattern: /ausgeglichen/, why: 'means "tied", not "nearly there"' },
      { pattern: /Telefon/, why: 'the phone is the "Handy"' },
      { pattern: /Seite (Verlauf|Erinnerungen|Allgemein|Sicherung|Statistik|Gerätesync|Über)\b/, why: 'a page is named in „…“, as the sidebar says it' },
      { pattern: /["”]/, why: 'German quotes are „…“' },
      { pattern: /\.\.\./, why: 'the ellipsis is one sign, "…"' },
      { pattern: /\bTray\b|Tray-|Whitelist|\bBuild\b/, why: 'English where German software has its own word (Infobereich, Ausnahmeliste, Version)' },
      { pattern: /widerruf/i, why: 'an undone drink is "rückgängig gemacht"' },
      { pattern: /[Ee]rfass/, why: 'a drink is "eingetragen", as the Eintrag it makes' },
    ],
  },
  'fr-FR': {
    drink: 'boisson',
    history: 'Historique',
    goal: 'objectif',
    reminder: 'rappel',
    notification: 'notification',
    undo: 'Retirer',
    pause: 'pause',
    avoid: [
      { pattern: /\b(prises?(?! en charge)|entrées?|relevés?|enregistrements)\b/i, why: 'a recorded drink is a "boisson"' },
      { pattern: /historique d.hydratation|page des boissons|page d.historique/i, why: 'the history is the "historique des boissons", its page "Historique"' },
      { pattern: /'/, why: 'the apostrophe is ’ throughout' },
      { pattern: / [;:?!]|\u00a0[;?!]|\u202f:/, why: 'French sets a no-break space before ":" and a narrow one before ";", "?" and "!"' },
      { pattern: /à égalité|\bBu\b/, why: 'wording a reader stumbles over' },
      { pattern: /\.\.\./, why: 'the ellipsis is one character, « … »' },
    ],
  },
  'ko-KR': {
    drink: '한 잔',
    history: '마신 기록',
    goal: '목표',
    reminder: '리마인더',
    notification: '알림',
    undo: '되돌리기',
    pause: '일시 중지',
    avoid: [
      { pattern: /음수/, why: 'read first as "negative number"' },
      { pattern: /일시정지/, why: 'pausing is "일시 중지"' },
      { pattern: /전체 화면 알림|알림 (간격|시간대|요일|페이지|결과|통계|방식|계획|닫기)/, why: 'a reminder of this program called a notification' },
      { pattern: /(어|아|여|해|돼|줘|워|져|예|에|네|죠)요([.!?,·]|\s|$)/, why: 'the product speaks in -ㅂ니다, not -요' },
      { pattern: /\.\.\./, why: 'the ellipsis is one character, "…"' },
    ],
  },
};
