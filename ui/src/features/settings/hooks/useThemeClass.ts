import { useLayoutEffect } from 'react';
import { useThemeStore } from '../store/themeStore';

/** Keeps the class `dark` on the document root while the theme is dark. */
export function useThemeClass(): void {
  const theme = useThemeStore((s) => s.theme);
  // Before the frame is drawn, so that no frame shows the other theme.
  useLayoutEffect(() => {
    document.documentElement.classList.toggle('dark', theme === 'dark');
  }, [theme]);
}
