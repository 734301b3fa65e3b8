import * as TooltipPrimitive from '@radix-ui/react-tooltip';
import type { ReactNode } from 'react';

/** Tooltips open after 200 ms; right after one was shown the next opens at once for 400 ms. */
export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <TooltipPrimitive.Provider delayDuration={200} skipDelayDuration={400}>
      {children}
    </TooltipPrimitive.Provider>
  );
}

export interface TooltipProps {
  content?: ReactNode;
  side?: 'top' | 'right' | 'bottom' | 'left';
  align?: 'start' | 'center' | 'end';
  sideOffset?: number;
  delay?: number;
  disabled?: boolean;
  children: ReactNode;
}

/** A hint on hover; with no content, or disabled, only the child is drawn. */
export function Tooltip({ content, side = 'top', align = 'center', sideOffset = 6, delay = 200, disabled, children }: TooltipProps) {
  if (disabled || content === undefined || content === null || content === '') return <>{children}</>;
  return (
    <TooltipPrimitive.Root delayDuration={delay}>
      <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
      <TooltipPrimitive.Portal>
        <TooltipPrimitive.Content
          side={side}
          align={align}
          sideOffset={sideOffset}
          className="z-50 max-w-xs rounded-md border bg-popover px-2 py-1 text-xs whitespace-pre-line text-popover-foreground elev-md"
        >
          {content}
        </TooltipPrimitive.Content>
      </TooltipPrimitive.Portal>
    </TooltipPrimitive.Root>
  );
}
