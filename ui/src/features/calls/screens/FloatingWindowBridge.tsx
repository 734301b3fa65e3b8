import { useEffect } from 'react';
import { startFloatingWindowFeed } from '../flows/floatingWindow';

/** Opens, feeds and closes the floating call window while the main window is away. */
export function FloatingWindowBridge() {
  useEffect(() => startFloatingWindowFeed(), []);
  return null;
}
