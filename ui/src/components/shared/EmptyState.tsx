import type { ReactNode } from 'react';
import clsx from 'clsx';

export interface EmptyStateProps {
  illustration?: ReactNode;
  title: string;
  description?: string;
  action?: ReactNode;
  compact?: boolean;
}

export function EmptyState({ illustration, title, description, action, compact }: EmptyStateProps) {
  return (
    <div className={clsx('flex flex-col items-center justify-center text-center', compact ? 'gap-2 py-6' : 'gap-3 py-16')}>
      {illustration ? <div className="text-muted-foreground">{illustration}</div> : null}
      <p className="text-sm font-semibold">{title}</p>
      {description ? <p className="max-w-xs text-xs text-muted-foreground">{description}</p> : null}
      {action}
    </div>
  );
}
