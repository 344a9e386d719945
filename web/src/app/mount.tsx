// Starts a window's page: renders it into the document's "#root" element.
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

export function mount(page: ReactNode): void {
  const container = document.getElementById('root');
  if (!container) throw new Error('#root element missing');
  createRoot(container).render(<StrictMode>{page}</StrictMode>);
}
