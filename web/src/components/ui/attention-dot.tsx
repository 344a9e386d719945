// The small red dot that marks something new on a control, such as an update not yet seen.
import type { HTMLAttributes } from 'react';
import { cn } from './cn';

export function AttentionDot({ className, ...props }: HTMLAttributes<HTMLSpanElement>) {
  return <span aria-hidden="true" className={cn('pointer-events-none absolute size-2 rounded-full bg-red-500 ring-2 ring-background', className)} {...props} />;
}
