// The small heading over a group of settings on a page.
import type { HTMLAttributes } from 'react';
import { cn } from './cn';

export function SectionHeading({ first = false, className, ...props }: HTMLAttributes<HTMLHeadingElement> & { first?: boolean }) {
  return <h4 className={cn('mb-2 text-xs font-medium uppercase tracking-widest text-muted-foreground', first ? 'mt-0' : 'mt-7', className)} {...props} />;
}
