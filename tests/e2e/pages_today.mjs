// Today's amount as the main window's history and statistics pages show it, for the tests that
// check that an open page follows a drink and for the bench that times it.
import { LIMIT, goToRoute } from './harness.mjs';

// Today's amount as each page shows it (NaN while the page shows none).
export const PAGES = {
  history: {
    route: '/setting/history/',
    today: () => Number.parseInt(document.querySelector('[data-testid="today-amount"]')?.textContent ?? '', 10),
  },
  statistics: {
    route: '/setting/statistics/',
    today: () => Number.parseInt(document.querySelector('[data-summary="today"] [data-value]')?.textContent ?? '', 10),
  },
};

// Opens page `name` and waits until it shows today's `total`.
export async function openPage(page, name, total) {
  await goToRoute(page, PAGES[name].route);
  await page.waitForFunction(`(${PAGES[name].today})() === ${total}`, { timeout: LIMIT, polling: 'mutation' });
}
