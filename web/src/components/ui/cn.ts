// Joining the class names of a component with its caller's.
import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

// One class list from strings, arrays and condition objects; of two conflicting utility classes the
// later wins, so a caller's className overrides a component's own.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
