// The cloud account as the account card sees it. Cloud sign-in arrives with its own work; until
// then Google sign-in is reported unavailable on this device.
export interface CloudAccountState {
  configured: boolean;
  ready: boolean;
  account: { uid: string; email: string | null } | null;
  googleChecked: boolean;
  googleAvailable: boolean;
  busy: boolean;
  failed: boolean;
  signIn: () => Promise<void>;
}

const UNAVAILABLE: CloudAccountState = {
  configured: true,
  ready: true,
  account: null,
  googleChecked: true,
  googleAvailable: false,
  busy: false,
  failed: false,
  signIn: async () => undefined,
};

export function useCloudAccount(): CloudAccountState {
  return UNAVAILABLE;
}
