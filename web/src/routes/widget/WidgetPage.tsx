export function WidgetPage() {
  return (
    <main data-testid="route-widget">
      <h1>Zavo widget</h1>
    </main>
  );
}
