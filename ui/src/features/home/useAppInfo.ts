import { useEffect, useState } from 'react';
import { getAppName, getAppVersion } from './api';

export interface AppInfo {
  name: string | null;
  version: string | null;
  error: string | null;
}

// The application's name and version as the native side reports them.
export function useAppInfo(): AppInfo {
  const [info, setInfo] = useState<AppInfo>({ name: null, version: null, error: null });
  useEffect(() => {
    let active = true;
    Promise.all([getAppName(), getAppVersion()]).then(
      ([name, version]) => {
        if (active) setInfo({ name, version, error: null });
      },
      (error: unknown) => {
        if (active) setInfo({ name: null, version: null, error: String(error) });
      },
    );
    return () => {
      active = false;
    };
  }, []);
  return info;
}
