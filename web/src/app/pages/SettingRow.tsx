// The building blocks every settings page shares: the page title, a labelled setting row and a
// key cap.
import type { ReactNode } from 'react';
import { WholeWords } from '../../components/ui/whole-phrases';

export function SettingRow({ label, description, labelId, children }: { label: string; description?: string; labelId?: string; children?: ReactNode }) {
  return (
    <div className="mb-2 flex items-center justify-between gap-4 rounded-lg border px-4 py-3">
      <div className="min-w-0">
        <div id={labelId} className="text-sm font-medium">
          <WholeWords text={label} />
        </div>
        {description && (
          <div className="mt-0.5 text-xs text-muted-foreground">
            <WholeWords text={description} />
          </div>
        )}
      </div>
      {children !== undefined && <div className="shrink-0">{children}</div>}
    </div>
  );
}

export function KeyCap({ children }: { children: ReactNode }) {
  return <kbd className="rounded-md border bg-muted px-2 py-1 font-mono text-xs shadow-sm">{children}</kbd>;
}

export function PageTitle({ children }: { children: ReactNode }) {
  return <h1 className="mb-6 text-2xl font-semibold">{children}</h1>;
}
