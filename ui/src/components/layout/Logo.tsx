import { useState } from 'react';
import { brandInfo } from '../../lib/brand';

/**
 * The brand's logo, its light variant under the dark theme (the dark ink of
 * the plain one would vanish on a dark rail); hidden where the brand scheme
 * is not served (a browser).
 */
export function Logo({ size }: { size: number }) {
  const [failed, setFailed] = useState<Record<string, boolean>>({});
  const image = (src: string, themeClass: string) =>
    failed[src] ? (
      <span key={src} style={{ width: size, height: size }} className={`${themeClass} shrink-0`} aria-hidden />
    ) : (
      <img
        key={src}
        src={src}
        alt={brandInfo.name}
        width={size}
        height={size}
        draggable={false}
        onError={() => setFailed((f) => ({ ...f, [src]: true }))}
        style={{ width: size, height: size }}
        className={`${themeClass} shrink-0 object-contain`}
        data-logo={src === brandInfo.logoPath ? 'light-theme' : 'dark-theme'}
      />
    );
  return (
    <>
      {image(brandInfo.logoPath, 'inline-block dark:hidden')}
      {image(brandInfo.lightLogoPath, 'hidden dark:inline-block')}
    </>
  );
}
