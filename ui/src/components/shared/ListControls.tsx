// The search field and the filter chips at the top of the list screens.
import { Search } from 'lucide-react';
import type { ReactNode } from 'react';
import { cn } from '../../lib/utils';

export function SearchField({ value, onChange, placeholder, className }: { value: string; onChange: (value: string) => void; placeholder: string; className?: string }) {
  return (
    <label className={cn('relative', className)}>
      <Search className="absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" />
      <input
        type="search"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        className="h-10 w-full rounded-lg border border-input bg-background pr-3 pl-9 text-sm"
      />
    </label>
  );
}

/** One filter of a list; `look` is the list screen's filled chip or the home screen's outlined one. */
export function FilterChip({ pressed, onPress, look = 'filled', children }: { pressed: boolean; onPress: () => void; look?: 'filled' | 'outlined'; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      onClick={onPress}
      className={
        look === 'filled'
          ? cn('rounded-full px-3 py-1 text-xs font-medium', pressed ? 'bg-primary text-primary-foreground' : 'bg-muted text-muted-foreground hover:bg-accent')
          : cn('rounded-full border px-3 py-1 text-xs', pressed && 'border-primary bg-primary/10 text-primary')
      }
    >
      {children}
    </button>
  );
}
