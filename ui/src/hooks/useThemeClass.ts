import { useEffect } from 'react';
import { useThemeStore } from '../stores/themeStore';

/** Keeps the class `dark` on the document root while the theme is dark. */
export function useThemeClass(): void {
  const theme = useThemeStore((s) => s.theme);
  useEffect(() => {
    document.documentElement.classList.toggle('dark', theme === 'dark');
  }, [theme]);
}
