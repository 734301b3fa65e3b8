// Whether the engine has a camera to send video from; false until it says so.
import { useEffect, useState } from 'react';
import { mediaService } from '../api/mediaService';

export function useCameraPath(enabled: boolean): boolean {
  const [has, setHas] = useState(false);
  useEffect(() => {
    if (!enabled) return undefined;
    let alive = true;
    mediaService.cameras().then(
      (list) => alive && setHas(list.length > 0),
      () => alive && setHas(false),
    );
    return () => {
      alive = false;
    };
  }, [enabled]);
  return has;
}
