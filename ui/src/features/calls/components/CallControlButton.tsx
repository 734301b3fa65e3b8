import { useId, type ComponentType, type ReactNode } from 'react';
import { cn } from '../../../lib/utils';

interface IconProps {
  className?: string;
}

export interface CallControlButtonProps {
  icon: ComponentType<IconProps>;
  activeIcon?: ComponentType<IconProps>;
  label: ReactNode;
  onClick?: () => void;
  active?: boolean;
  destructive?: boolean;
  disabled?: boolean;
  title?: string;
}

/** A round-cornered 48 px call control with its label under it. */
export function CallControlButton({
  icon: Icon,
  activeIcon: ActiveIcon,
  label,
  onClick,
  active = false,
  destructive = false,
  disabled = false,
  title,
}: CallControlButtonProps) {
  const Shown = active && ActiveIcon ? ActiveIcon : Icon;
  // The label under the button is its name for screen readers and voice control.
  const labelId = useId();
  return (
    <div className="flex flex-col items-center gap-1.5">
      <button
        type="button"
        title={title}
        aria-labelledby={labelId}
        aria-pressed={active}
        disabled={disabled}
        onClick={onClick}
        className={cn(
          'flex size-12 items-center justify-center rounded-xl transition-transform active:scale-95 disabled:opacity-50',
          destructive
            ? 'bg-destructive text-destructive-foreground shadow-lg shadow-destructive/40'
            : active
              ? 'bg-primary text-primary-foreground'
              : 'bg-secondary text-secondary-foreground hover:bg-accent',
        )}
      >
        <Shown className="size-5" aria-hidden />
      </button>
      <span id={labelId} className="text-[11px] text-muted-foreground">
        {label}
      </span>
    </div>
  );
}
