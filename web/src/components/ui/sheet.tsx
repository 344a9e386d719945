// The pages' side sheet: a panel that slides in from an edge of the window, with a close button
// named in the user's language.
import * as SheetPrimitive from '@radix-ui/react-dialog';
import { XIcon } from 'lucide-react';
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type HTMLAttributes } from 'react';
import { useTranslateOrEnglish } from '../../i18n/I18nProvider';
import { cn } from './cn';

export function Sheet(props: ComponentPropsWithoutRef<typeof SheetPrimitive.Root>) {
  return <SheetPrimitive.Root data-slot="sheet" {...props} />;
}

export const SheetTrigger = SheetPrimitive.Trigger;
export const SheetClose = SheetPrimitive.Close;

const SIDES = {
  right: 'inset-y-0 right-0 h-full w-3/4 border-l sm:max-w-sm zavo-slide-right',
  left: 'inset-y-0 left-0 h-full w-3/4 border-r sm:max-w-sm zavo-slide-left',
  top: 'inset-x-0 top-0 h-auto border-b zavo-slide-top',
  bottom: 'inset-x-0 bottom-0 h-auto border-t zavo-slide-bottom',
} as const;

export const SheetContent = forwardRef<
  ElementRef<typeof SheetPrimitive.Content>,
  ComponentPropsWithoutRef<typeof SheetPrimitive.Content> & { side?: keyof typeof SIDES }
>(function SheetContent({ className, children, side = 'right', ...props }, ref) {
  const t = useTranslateOrEnglish();
  return (
    <SheetPrimitive.Portal data-slot="sheet-portal">
      <SheetPrimitive.Overlay data-slot="sheet-overlay" className="zavo-fade fixed inset-0 z-50 bg-black/50" />
      <SheetPrimitive.Content
        ref={ref}
        data-slot="sheet-content"
        className={cn(
          'fixed z-50 flex flex-col gap-4 bg-background shadow-lg data-[state=closed]:duration-300 data-[state=open]:duration-500',
          SIDES[side],
          className,
        )}
        {...props}
      >
        {children}
        <SheetPrimitive.Close className="absolute right-4 top-4 rounded-sm opacity-70 transition-opacity hover:opacity-100 focus:outline-none focus:ring-2 focus:ring-ring [&_svg]:size-4">
          <XIcon />
          <span className="sr-only">{t('common.close')}</span>
        </SheetPrimitive.Close>
      </SheetPrimitive.Content>
    </SheetPrimitive.Portal>
  );
});

export function SheetHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="sheet-header" className={cn('flex flex-col gap-1.5 p-4', className)} {...props} />;
}

export const SheetTitle = forwardRef<ElementRef<typeof SheetPrimitive.Title>, ComponentPropsWithoutRef<typeof SheetPrimitive.Title>>(function SheetTitle(
  { className, ...props },
  ref,
) {
  return <SheetPrimitive.Title ref={ref} data-slot="sheet-title" className={cn('font-semibold text-foreground', className)} {...props} />;
});

export const SheetDescription = forwardRef<ElementRef<typeof SheetPrimitive.Description>, ComponentPropsWithoutRef<typeof SheetPrimitive.Description>>(
  function SheetDescription({ className, ...props }, ref) {
    return <SheetPrimitive.Description ref={ref} data-slot="sheet-description" className={cn('text-sm text-muted-foreground', className)} {...props} />;
  },
);
