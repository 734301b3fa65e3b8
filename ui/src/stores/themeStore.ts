// The theme the page is drawn in; services/theme reads and stores it.
import { create } from 'zustand';

export type Theme = 'dark' | 'light';

interface ThemeState {
  theme: Theme;
  loaded: boolean;
}

export const useThemeStore = create<ThemeState>()(() => ({ theme: 'dark', loaded: false }));
