// The drink types as the pages show them: each type's icon and colours, and the picker a user
// chooses a type with when recording a drink by hand.
import {
  Bean,
  Beer,
  Candy,
  CircleEllipsis,
  Citrus,
  Coffee,
  CupSoda,
  Droplet,
  Droplets,
  GlassWater,
  Leaf,
  Milk,
  Soup,
  Wine,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import { useI18n } from '../i18n/I18nProvider';
import { cn } from '../components/ui/cn';
import { DRINK_TYPE_GROUPS, DRINK_TYPE_LABELS, type DrinkType } from './model';

export const DRINK_TYPE_ICONS: Record<DrinkType, LucideIcon> = {
  water: Droplet,
  sparkling: Droplets,
  tea: Leaf,
  coffee: Coffee,
  milk: Milk,
  yogurt: Milk,
  soy_milk: Bean,
  coconut: GlassWater,
  juice: Citrus,
  soda: CupSoda,
  bubble_tea: Candy,
  energy: Zap,
  beer: Beer,
  wine: Wine,
  soup: Soup,
  other: CircleEllipsis,
};

type ColourFamily = 'sky' | 'emerald' | 'amber' | 'indigo' | 'orange' | 'pink' | 'violet' | 'rose' | 'zinc';

export const DRINK_TYPE_COLOURS: Record<DrinkType, ColourFamily> = {
  water: 'sky',
  sparkling: 'sky',
  tea: 'emerald',
  coffee: 'amber',
  milk: 'indigo',
  yogurt: 'indigo',
  soy_milk: 'amber',
  coconut: 'sky',
  juice: 'orange',
  soda: 'pink',
  bubble_tea: 'pink',
  energy: 'violet',
  beer: 'amber',
  wine: 'rose',
  soup: 'rose',
  other: 'zinc',
};

// Whole class names, so the stylesheet build finds them.
const SELECTED_TILE: Record<ColourFamily, { tile: string; icon: string }> = {
  sky: { tile: 'border-sky-500 bg-sky-500/10', icon: 'text-sky-600 dark:text-sky-400' },
  emerald: { tile: 'border-emerald-500 bg-emerald-500/10', icon: 'text-emerald-600 dark:text-emerald-400' },
  amber: { tile: 'border-amber-500 bg-amber-500/10', icon: 'text-amber-600 dark:text-amber-400' },
  indigo: { tile: 'border-indigo-500 bg-indigo-500/10', icon: 'text-indigo-600 dark:text-indigo-400' },
  orange: { tile: 'border-orange-500 bg-orange-500/10', icon: 'text-orange-600 dark:text-orange-400' },
  pink: { tile: 'border-pink-500 bg-pink-500/10', icon: 'text-pink-600 dark:text-pink-400' },
  violet: { tile: 'border-violet-500 bg-violet-500/10', icon: 'text-violet-600 dark:text-violet-400' },
  rose: { tile: 'border-rose-500 bg-rose-500/10', icon: 'text-rose-600 dark:text-rose-400' },
  zinc: { tile: 'border-zinc-500 bg-zinc-500/10', icon: 'text-zinc-600 dark:text-zinc-300' },
};

export function DrinkTypeIcon({ type, className }: { type: DrinkType; className?: string }) {
  const Icon = DRINK_TYPE_ICONS[type];
  return <Icon aria-hidden="true" className={className} />;
}

// The drink-type picker in its compact layout: four groups, each a grid of four tiles.
export function DrinkTypePicker({ value, onChange, disabled = false }: { value: DrinkType; onChange: (type: DrinkType) => void; disabled?: boolean }) {
  const { t } = useI18n();
  return (
    <div className="space-y-3" data-drink-type-picker="">
      {DRINK_TYPE_GROUPS.map((group) => (
        <div key={group.key}>
          <div className="mb-1.5 text-xs text-muted-foreground">{t(group.key)}</div>
          {/* Four columns, each as wide as its longest name at least ("Sprudelwasser", "ココナッツウォーター"). */}
          <div className="grid grid-cols-[repeat(4,minmax(max-content,1fr))] gap-1.5">
            {group.types.map((type) => {
              const selected = type === value;
              const colours = SELECTED_TILE[DRINK_TYPE_COLOURS[type]];
              return (
                <button
                  key={type}
                  type="button"
                  aria-pressed={selected}
                  disabled={disabled}
                  onClick={() => onChange(type)}
                  className={cn(
                    'flex flex-col items-center gap-1 rounded-md border px-1 py-2 text-xs transition-colors hover:bg-accent disabled:pointer-events-none disabled:opacity-50',
                    selected && colours.tile,
                  )}
                >
                  <DrinkTypeIcon type={type} className={cn('size-4', selected ? colours.icon : 'text-muted-foreground')} />
                  {/* Whole words in Chinese and Japanese: "ヨーグルト" never leaves its last character alone. */}
                  <span className="break-keep leading-tight">{t(DRINK_TYPE_LABELS[type])}</span>
                </button>
              );
            })}
          </div>
        </div>
      ))}
    </div>
  );
}
