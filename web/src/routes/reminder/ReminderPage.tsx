export function ReminderPage() {
  return (
    <main data-testid="route-reminder">
      <h1>Zavo reminder</h1>
    </main>
  );
}
