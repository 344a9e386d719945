// Addresses set when the pages are built (VITE_ZAVO_* variables); an empty one hides its row or link.
const env = import.meta.env as Record<string, string | undefined>;

function setting(name: string): string {
  return (env[name] ?? '').trim();
}

export const SUPPORT_EMAIL = setting('VITE_ZAVO_SUPPORT_EMAIL');
export const REPOSITORY_URL = setting('VITE_ZAVO_REPOSITORY_URL');
export const PRIVACY_POLICY_URL = setting('VITE_ZAVO_PRIVACY_POLICY_URL');
export const MOBILE_APP_STORE_URL = setting('VITE_ZAVO_MOBILE_APP_STORE_URL');
export const DOWNLOAD_PAGE_URL = setting('VITE_ZAVO_DOWNLOAD_PAGE_URL');
