import { PhoneIncoming, PhoneMissed, PhoneOutgoing } from 'lucide-react';
import clsx from 'clsx';

/** A history row's direction as a round icon: received, missed or placed. */
export function DirectionIcon({ direction, className }: { direction: string; className?: string }) {
  const Icon = direction === 'inbound' ? PhoneIncoming : direction === 'missed' ? PhoneMissed : PhoneOutgoing;
  const tone = direction === 'inbound' ? 'bg-emerald-500/15 text-emerald-700 dark:text-emerald-400' : direction === 'missed' ? 'bg-red-500/15 text-red-700 dark:text-red-400' : 'bg-primary/15 text-primary';
  return (
    <span className={clsx('flex size-9 shrink-0 items-center justify-center rounded-full', tone, className)}>
      <Icon className="size-4" />
    </span>
  );
}
