export function SettingPage() {
  return (
    <main data-testid="route-setting">
      <h1>Zavo settings</h1>
    </main>
  );
}
