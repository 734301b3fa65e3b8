import { Suspense } from 'react';
import { Outlet } from 'react-router';

/**
 * The route's screen, its code loaded on first opening. The boundary stays
 * mounted across route changes, which are transitions: the screen shown keeps
 * its place until the next one's code has come, and the next one draws as
 * soon as it has. A boundary of the screen's own would be new on every
 * opening, so its empty fallback would show, and React holds back what
 * replaces a fallback that has just been shown for up to 300 ms.
 */
export function ScreenOutlet() {
  return (
    <Suspense fallback={null}>
      <Outlet />
    </Suspense>
  );
}
