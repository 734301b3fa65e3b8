import { useState } from 'react';
import { brandInfo } from '../../lib/brand';

/** The brand's logo; hidden where the brand scheme is not served (a browser). */
export function Logo({ size }: { size: number }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <span style={{ width: size, height: size }} className="inline-block" aria-hidden />;
  return (
    <img
      src={brandInfo.logoPath}
      alt={brandInfo.name}
      width={size}
      height={size}
      draggable={false}
      onError={() => setFailed(true)}
      style={{ width: size, height: size }}
      className="shrink-0 object-contain"
    />
  );
}
