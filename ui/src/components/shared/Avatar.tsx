import { useState } from 'react';
import clsx from 'clsx';
import { avatarColour, avatarInitials } from './avatarRules';

export type AvatarSize = 'xs' | 'sm' | 'md' | 'lg' | 'xl' | '2xl';

const SIZES: Record<AvatarSize, string> = {
  xs: 'size-6 text-[0.6rem]',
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
  // A CSS colour for the presence dot at the lower right.
  presence?: string | null;
  onClick?: () => void;
  className?: string;
}

export function Avatar({ name, size = 'md', photoUrl, presence, onClick, className }: AvatarProps) {
  const [photoFailed, setPhotoFailed] = useState(false);
  const small = size === 'xs' || size === 'sm';
  const body = (
    <>
      <span className={clsx('flex size-full items-center justify-center rounded-full bg-gradient-to-br font-semibold text-white', avatarColour(name))}>
        {avatarInitials(name)}
      </span>
      {photoUrl && !photoFailed && (
        <img src={photoUrl} alt="" className="absolute inset-0 size-full rounded-full object-cover" onError={() => setPhotoFailed(true)} />
      )}
      {presence && (
        <span
          data-testid="presence-dot"
          className={clsx('absolute right-0 bottom-0 rounded-full ring-2 ring-background', small ? 'size-2' : 'size-3')}
          style={{ backgroundColor: presence }}
        />
      )}
    </>
  );
  const classes = clsx('relative inline-flex shrink-0 select-none', SIZES[size], className);
  return onClick ? (
    <button type="button" className={classes} onClick={onClick}>
      {body}
    </button>
  ) : (
    <span className={classes}>{body}</span>
  );
}
