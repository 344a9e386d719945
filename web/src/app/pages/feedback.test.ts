// The feedback mail: the reply-address check, the body's layout and length limit, its encoding,
// and the system line.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../platform/testing/fakeBridge';
import { buildFeedbackBody, buildFeedbackMailto, getFeedbackEnvironment, isReplyEmailInvalid } from './feedback';

describe('isReplyEmailInvalid', () => {
  it.each([
    ['', false],
    ['   ', false],
    ['a@b.co', false],
    ['  a@b.co  ', false],
    ['first.last@mail.example.org', false],
    ['a@b', true],
    ['a@.bc', true],
    ['a@bc.', true],
    ['a@b.c', false],
    ['@b.co', true],
    ['a@@b.co', true],
    ['a@b@c.co', true],
    ['a b@c.co', true],
    ['plainaddress', true],
  ])('%j invalid: %s', (value, invalid) => {
    expect(isReplyEmailInvalid(value)).toBe(invalid);
  });
});

describe('feedback mail', () => {
  const base = { message: 'Hi', category: 'Bug Report', locale: 'de-DE', version: '0.1.0', environment: 'linux x86_64' };

  it('lays out the body with the category id, reply, locale, version and environment', () => {
    expect(buildFeedbackBody({ ...base, replyEmail: 'me@x.io' })).toBe(
      [
        'Hi',
        '',
        '',
        '— — —',
        'Category: Bug Report',
        'Reply to: me@x.io',
        'Locale: de-DE',
        'Zavo 0.1.0',
        'Environment: linux x86_64',
        '',
        '(No device IDs or personal data are attached.)',
      ].join('\n'),
    );
  });

  it('drops the reply and environment lines when empty and writes "—" for an unknown version', () => {
    const body = buildFeedbackBody({ ...base, version: '', environment: '  ', replyEmail: null });
    expect(body).not.toContain('Reply to:');
    expect(body).not.toContain('Environment:');
    expect(body).toContain('\nZavo —\n');
  });

  it('cuts the message to 4000 characters, never inside a character', () => {
    const body = buildFeedbackBody({ ...base, message: '💧'.repeat(4001) });
    expect(Array.from(body.split('\n')[0]!)).toHaveLength(4000);
  });

  it('percent-encodes subject and body so line breaks, "&" and "#" arrive unchanged', () => {
    const url = buildFeedbackMailto({ ...base, message: "a&b #1\nzwei (ok)! ~*'_.-" }, 'help@zavo.test');
    expect(url.startsWith('mailto:help@zavo.test?subject=Zavo%20-%20User%20Feedback&body=')).toBe(true);
    const body = url.split('&body=')[1]!;
    expect(body).not.toMatch(/[&#\n ]/);
    expect(body.startsWith("a%26b%20%231%0Azwei%20(ok)!%20~*'_.-")).toBe(true);
    expect(decodeURIComponent(body)).toBe(buildFeedbackBody({ ...base, message: "a&b #1\nzwei (ok)! ~*'_.-" }));
  });
});

describe('getFeedbackEnvironment', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => removeFakeBridge());

  it.each([
    [{ os_version: ' linux 6.1 ', os_arch: 'x86_64', chip_info: 'AMD Ryzen' }, 'linux 6.1 · AMD Ryzen'],
    [{ os_version: '', os_arch: 'x86_64', chip_info: 'Unknown' }, 'x86_64'],
    [{ chip_info: ' ' }, ''],
  ])('%j → %j', async (info, expected) => {
    bridge.handle('get_app_runtime_info', () => info);
    await expect(getFeedbackEnvironment()).resolves.toBe(expected);
  });

  it('answers the empty text when the command fails', async () => {
    bridge.reject('get_app_runtime_info', 'get_app_runtime_info is not available yet');
    await expect(getFeedbackEnvironment()).resolves.toBe('');
  });
});
