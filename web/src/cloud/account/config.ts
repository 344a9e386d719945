// The cloud project the pages talk to. Its web configuration is a build setting
// (VITE_ZAVO_FIREBASE_* variables when the pages are built), empty by default: without it every
// cloud feature shows its "not configured" state and nothing is contacted.
//
// For tests and local development the desktop host may hand the pages a set of local emulators
// (window.__ZAVO_CLOUD_EMULATORS__, from its ZAVO_CLOUD_EMULATORS environment setting). The pages
// then talk to those emulators only, under their "demo-" project, whatever the build carries.

export interface CloudProjectConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
}

export interface CloudEmulators {
  auth: { host: string; port: number };
  firestore: { host: string; port: number };
  projectId: string;
  // Set only for a test instance that stands in for the phone in a pairing room.
  deviceRole?: 'desktop' | 'mobile';
}

declare global {
  interface Window {
    __ZAVO_CLOUD_EMULATORS__?: unknown;
  }
}

const env = import.meta.env as Record<string, string | undefined>;

function setting(name: string): string {
  return (env[name] ?? '').trim();
}

const EMPTY: CloudProjectConfig = { apiKey: '', authDomain: '', projectId: '', appId: '' };

function isLoopback(host: unknown): host is string {
  return host === '127.0.0.1' || host === 'localhost' || host === '[::1]';
}

function endpoint(value: unknown): { host: string; port: number } | null {
  if (typeof value !== 'object' || value === null) return null;
  const { host, port } = value as { host?: unknown; port?: unknown };
  if (!isLoopback(host) || typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { host, port };
}

// The emulators the host named, when every part of them is sound; else none.
export function cloudEmulators(): CloudEmulators | null {
  if (typeof window === 'undefined') return null;
  const raw = window.__ZAVO_CLOUD_EMULATORS__;
  if (typeof raw !== 'object' || raw === null) return null;
  const value = raw as { auth?: unknown; firestore?: unknown; projectId?: unknown; deviceRole?: unknown };
  const auth = endpoint(value.auth);
  const firestore = endpoint(value.firestore);
  const projectId = value.projectId;
  if (!auth || !firestore || typeof projectId !== 'string' || !/^demo-[a-z0-9-]{1,24}$/.test(projectId)) return null;
  const deviceRole = value.deviceRole === 'mobile' || value.deviceRole === 'desktop' ? value.deviceRole : undefined;
  return deviceRole ? { auth, firestore, projectId, deviceRole } : { auth, firestore, projectId };
}

// The configuration of a project slot. Slot 0 is the program's cloud project; the other slots
// are not used by this build.
export function projectConfig(slot = 0): CloudProjectConfig {
  if (slot !== 0) return { ...EMPTY };
  const emulators = cloudEmulators();
  if (emulators) {
    return {
      apiKey: 'demo-api-key',
      authDomain: `${emulators.projectId}.firebaseapp.com`,
      projectId: emulators.projectId,
      appId: `1:0:web:${emulators.projectId}`,
    };
  }
  return {
    apiKey: setting('VITE_ZAVO_FIREBASE_API_KEY'),
    authDomain: setting('VITE_ZAVO_FIREBASE_AUTH_DOMAIN'),
    projectId: setting('VITE_ZAVO_FIREBASE_PROJECT_ID'),
    appId: setting('VITE_ZAVO_FIREBASE_APP_ID'),
  };
}

export function isProjectConfigured(slot = 0): boolean {
  const c = projectConfig(slot);
  return c.apiKey !== '' && c.projectId !== '' && c.appId !== '';
}

// The web client identifier of the phone sign-in, shown in sign-in diagnostics ("-" when empty).
export const GOOGLE_WEB_CLIENT_ID = setting('VITE_ZAVO_GOOGLE_WEB_CLIENT_ID');
