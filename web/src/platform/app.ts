// Client of the host's app group.
//   plugin:app|version {} -> string   the application's version, e.g. "0.1.0"
import { useEffect, useState } from 'react';
import { invoke } from './ipc';

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version', {});
}

// The running version for a page to show: empty until the host answers, and when it cannot.
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let alive = true;
    getVersion()
      .then((v) => alive && setVersion(v))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return version;
}
