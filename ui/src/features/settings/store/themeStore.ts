// The theme the page is drawn in; services/theme reads and stores it.
import { createStore } from '../../../stores/createStore';

export type Theme = 'dark' | 'light';

interface ThemeState {
  theme: Theme;
  loaded: boolean;
}

export const useThemeStore = createStore<ThemeState>(() => ({ theme: 'dark', loaded: false }));
