// Automatic cloud backup as a part of a window's page tree: it runs while the window is open.
import { useEffect } from 'react';
import { startCloudBackupAutomation } from './cloudBackupAutomation';

// Runs the window's automatic cloud backup while mounted; draws nothing.
export function CloudBackupAutomation() {
  useEffect(() => startCloudBackupAutomation(), []);
  return null;
}
