// Starts the window's automatic cloud backup; it has nothing to do until cloud backup exists.
export function CloudBackupAutomation() {
  return null;
}
