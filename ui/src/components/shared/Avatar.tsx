import { useState } from 'react';
import { cn } from '../../lib/utils';
import { AVATAR_PALETTE, avatarColorIndex, avatarInitials } from './avatarRules';

export type AvatarSize = 'xs' | 'sm' | 'md' | 'lg' | 'xl' | '2xl';

const SIZES: Record<AvatarSize, string> = {
  xs: 'size-6 text-[10px]',
  sm: 'size-8 text-xs',
  md: 'size-10 text-sm',
  lg: 'size-14 text-lg',
  xl: 'size-24 text-3xl',
  '2xl': 'size-36 text-5xl',
};

export interface AvatarProps {
  name?: string | null;
  size?: AvatarSize;
  photoUrl?: string | null;
  presenceColor?: string;
  onClick?: () => void;
  className?: string;
}

export function avatarGradient(name: string | null | undefined): string {
  return AVATAR_PALETTE[avatarColorIndex(name)];
}

export function Avatar({ name, size = 'md', photoUrl, presenceColor, onClick, className }: AvatarProps) {
  const [broken, setBroken] = useState(false);
  const small = size === 'xs' || size === 'sm';
  const body = (
    <>
      <span aria-hidden>{avatarInitials(name)}</span>
      {photoUrl && !broken && (
        <img
          src={photoUrl}
          alt=""
          onError={() => setBroken(true)}
          className="absolute inset-0 size-full rounded-full object-cover"
        />
      )}
      {presenceColor && (
        <span
          className={cn(
            'absolute right-0 bottom-0 rounded-full ring-2 ring-background',
            small ? 'size-2' : 'size-3',
            presenceColor,
          )}
        />
      )}
    </>
  );
  const look = cn(
    'relative inline-flex shrink-0 items-center justify-center rounded-full bg-gradient-to-br font-semibold text-white select-none',
    avatarGradient(name),
    SIZES[size],
    className,
  );
  return onClick ? (
    <button type="button" data-avatar className={look} onClick={onClick} aria-label={name ?? undefined}>
      {body}
    </button>
  ) : (
    <span data-avatar className={look}>
      {body}
    </span>
  );
}
