import { describe, expect, it } from 'vitest';
import { classifyUpdateError, isNewerVersion } from './version';

describe('isNewerVersion', () => {
  it.each([
    ['0.6.6', '0.6.5', true],
    ['0.6.5', '0.6.6', false],
    ['0.6.6', '0.6.6', false],
    ['v1.2.0', '1.1.9', true],
    [' V2.0 ', '1.99.99', true],
    ['1.0.0-beta', '1.0.0', false],
    ['1.0.0', '1.0.0-beta', false],
    ['1.0.1', '1.0', true],
    ['1.0.0.0', '1', false],
    ['1.10.0', '1.9.0', true],
    ['1.0.0+5', '1.0.0+4', true],
    ['x.y', '0.0.1', false],
  ])('%s over %s: %s', (a, b, expected) => {
    expect(isNewerVersion(a, b)).toBe(expected);
  });
});

describe('classifyUpdateError', () => {
  it.each([
    ['minisign verification failed', 'updater.error.signature'],
    ['Checksum mismatch', 'updater.error.signature'],
    ['HTTP 404', 'updater.error.notFound'],
    ['status 4040 from server', 'updater.error.unknown'],
    ['TargetNotFound', 'updater.error.notFound'],
    ['No such file or directory', 'updater.error.notFound'],
    ['Request Timed Out', 'updater.error.network'],
    ['dns error: failed to lookup', 'updater.error.network'],
    ['updates are not configured in this build', 'updater.error.notConfigured'],
    ['Command plugin:updater|check not allowed by ACL', 'updater.error.unknown'],
  ])('%s → %s', (message, key) => {
    expect(classifyUpdateError(message)).toBe(key);
    expect(classifyUpdateError(new Error(message))).toBe(key);
  });
});
