// The toast area is named in the page's language, with the keys that take the keyboard there.
import { render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { SUPPORTED_LOCALES } from '../../i18n/locales';
import type { FakeBridge } from '../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge, speakIn } from '../../platform/testing/pageBridge';
import { ThemedToaster } from './ThemedToaster';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installPageBridge();
});
afterEach(removePageBridge);

const LABELS: Record<(typeof SUPPORTED_LOCALES)[number], string> = {
  'zh-CN': '消息提示（Alt+T）',
  'zh-TW': '訊息提示（Alt+T）',
  'en-US': 'Messages (Alt+T)',
  'es-ES': 'Mensajes (Alt+T)',
  'pt-BR': 'Avisos (Alt+T)',
  'ja-JP': 'メッセージ（Alt+T）',
  'de-DE': 'Meldungen (Alt+T)',
  'fr-FR': 'Messages (Alt+T)',
  'ko-KR': '메시지 (Alt+T)',
};

describe('the toast area', () => {
  it.each(SUPPORTED_LOCALES)('is named in %s', async (locale) => {
    speakIn(bridge, locale);
    render(
      <I18nProvider>
        <ThemedToaster />
      </I18nProvider>,
    );
    await waitFor(() => expect(document.documentElement.lang).toBe(locale));
    await waitFor(() => expect(document.querySelector('section[aria-live]')?.getAttribute('aria-label')).toBe(LABELS[locale]));
  });
});
