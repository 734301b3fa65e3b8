// The twelve keys of a telephone. Nothing plays here: during a call the
// keypad sends each key to the core as a tone, on the home screen it types.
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

export function DialPad({ onDigit }: { onDigit: (key: string) => void }) {
  return (
    <div className="mx-auto grid w-full max-w-[280px] grid-cols-3 justify-items-center gap-3">
      {KEYS.map(([key, letters]) => (
        <button
          key={key}
          type="button"
          aria-label={key}
          data-key={key}
          onClick={() => onDigit(key)}
          className="flex h-[60px] w-[60px] flex-col items-center justify-center rounded-full bg-secondary text-secondary-foreground transition-colors hover:bg-accent active:scale-95"
        >
          <span className="text-2xl leading-none font-medium">{key}</span>
          <span className="mt-0.5 h-3 text-[9px] leading-none tracking-[0.2em]">{letters}</span>
        </button>
      ))}
    </div>
  );
}
