export interface DeviceInfo {
  platform: string;
  os_version: string;
  architecture: string;
}

const UNKNOWN: DeviceInfo = { platform: 'unknown', os_version: 'unknown', architecture: 'unknown' };

// The device facts read from a user-agent text.
export function deviceInfoFrom(userAgent: string): DeviceInfo {
  try {
    const agent = userAgent.toLowerCase();
    const platform = agent.includes('mac')
      ? 'macOS'
      : agent.includes('win')
        ? 'Windows'
        : agent.includes('linux')
          ? 'Linux'
          : 'unknown';
    const architecture =
      agent.includes('arm') || agent.includes('aarch64')
        ? 'aarch64'
        : agent.includes('x86_64') || agent.includes('x64')
          ? 'x86_64'
          : agent.includes('x86')
            ? 'x86'
            : 'unknown';
    return { platform, os_version: `${platform} (${userAgent})`, architecture };
  } catch {
    return UNKNOWN;
  }
}

let cached: DeviceInfo | null = null;

// Computed once for the page.
export function getDeviceInfo(userAgent: string = navigator.userAgent): DeviceInfo {
  cached ??= deviceInfoFrom(userAgent);
  return cached;
}
