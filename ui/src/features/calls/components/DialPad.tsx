// The twelve keys of a telephone. Nothing plays here: during a call the
// keypad sends each key to the core as a tone, on the home screen it types.
// Each key is named by what it shows, the digit and its letters.
import { cn } from '../../../lib/utils';

const KEYS: ReadonlyArray<readonly [string, string]> = [
  ['1', ''],
  ['2', 'ABC'],
  ['3', 'DEF'],
  ['4', 'GHI'],
  ['5', 'JKL'],
  ['6', 'MNO'],
  ['7', 'PQRS'],
  ['8', 'TUV'],
  ['9', 'WXYZ'],
  ['*', ''],
  ['0', '+'],
  ['#', ''],
];

/** `compact`: smaller keys, for a screen that has other panels open beside it. */
export function DialPad({ onDigit, compact = false }: { onDigit: (key: string) => void; compact?: boolean }) {
  return (
    <div className={cn('mx-auto grid w-full grid-cols-3 justify-items-center', compact ? 'max-w-[220px] gap-1.5' : 'max-w-[280px] gap-3')}>
      {KEYS.map(([key, letters]) => (
        <button
          key={key}
          type="button"
          aria-label={letters ? `${key} ${letters}` : key}
          data-key={key}
          onClick={() => onDigit(key)}
          className={cn(
            'flex flex-col items-center justify-center rounded-full bg-secondary text-secondary-foreground transition-colors hover:bg-accent active:scale-95',
            compact ? 'h-11 w-11' : 'h-[60px] w-[60px]',
          )}
        >
          <span className={cn('leading-none font-medium', compact ? 'text-lg' : 'text-2xl')}>{key}</span>
          {/* The space keeps the digit and its letters apart in the key's text, as in its name. */}
          <span className="mt-0.5 h-3 text-[9px] leading-none tracking-[0.2em]">{letters && ` ${letters}`}</span>
        </button>
      ))}
    </div>
  );
}
