import type { ReactNode } from 'react';
import { cn } from '../../lib/utils';

export interface EmptyStateProps {
  illustration?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  compact?: boolean;
}

export function EmptyState({ illustration, title, description, action, compact = false }: EmptyStateProps) {
  return (
    <div
      data-empty-state
      className={cn('flex flex-col items-center justify-center text-center', compact ? 'gap-1.5 p-4' : 'gap-3 p-10')}
    >
      {illustration && <div className="text-muted-foreground">{illustration}</div>}
      <p className={cn('font-medium', compact ? 'text-sm' : 'text-base')}>{title}</p>
      {description && <p className="max-w-xs text-xs text-muted-foreground">{description}</p>}
      {action}
    </div>
  );
}
