// Comparing version numbers and naming the error of a failed update.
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
    // The host updater's texts, one per reason.
    ['the update signature is for version 0.6.5, but the manifest offers 0.8.0', 'updater.error.signature'],
    ["refusing version 0.6.5 of the update signature's release: it is not newer than 0.6.5", 'updater.error.signature'],
    [
      'refusing the address of the update package: the server redirected to an address that is not allowed (Protocol "http" not supported)',
      'updater.error.insecureAddress',
    ],
    ['the update manifest names a package address that is refused: only secure (TLS) addresses are allowed', 'updater.error.insecureAddress'],
    ['the update package is larger than the limit of 1073741824 bytes', 'updater.error.tooLarge'],
    [
      "cannot install the update: the folder /opt/zavo is not writable by this user (a copy installed by the system's package manager is updated with it)",
      'updater.error.notWritable',
    ],
    ['cannot install the update: the program file /usr/bin/zavo belongs to another user; update it the way it was installed', 'updater.error.notOwner'],
    ["cannot install the update: the program file /usr/bin/zavo belongs to the system (run as root outside root's home folder)", 'updater.error.notOwner'],
    ['the update package is not a valid archive: the archive is truncated', 'updater.error.badPackage'],
    ['the update package holds more than one zavo', 'updater.error.badPackage'],
    ["the update package's zavo is not a regular file", 'updater.error.badPackage'],
    ['the update manifest is malformed: the version is missing', 'updater.error.badManifest'],
    ['cannot store the update package: No space left on device', 'updater.error.storage'],
    ['the update request failed: the server answered 503 for the update manifest', 'updater.error.server'],
    ['the update manifest was not found (HTTP 404)', 'updater.error.notFound'],
    ['network error: the update package timed out (Operation timed out)', 'updater.error.network'],
    ['the transfer ended before the update package was complete (transfer closed with 900 bytes remaining to read)', 'updater.error.interrupted'],
    ['the transfer ended before the update manifest was complete (Recv failure: Connection reset by peer)', 'updater.error.interrupted'],
    ['the update manifest is larger than the limit of 1048576 bytes', 'updater.error.badManifest'],
    ['the update package was not found (HTTP 404)', 'updater.error.packageNotFound'],
    ["the update package's zavo is larger than the limit of 2147483648 bytes", 'updater.error.tooLarge'],
    ['an update is already being installed', 'updater.error.busy'],
    ['the update stopped unexpectedly: std::bad_alloc', 'updater.error.internal'],
  ])('%s → %s', (message, key) => {
    expect(classifyUpdateError(message)).toBe(key);
    expect(classifyUpdateError(new Error(message))).toBe(key);
  });
});
