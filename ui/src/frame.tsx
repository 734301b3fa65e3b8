// The main window's first frame, drawn at build time for each layout, theme,
// language and screen (the welcome without an account, the dialer with one)
// the window can start in. The program puts the one that
// matches the stored choices into the page it serves, so the window shows
// its frame before the page's modules are parsed; the first render then
// replaces it with the same frame, live.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { i18n, initI18n } from './i18n';
import { Root } from './Root';
import { useAccountsStore } from './features/accounts/store/accountsStore';
import { useLayoutStore, type LayoutMode } from './features/settings/store/layoutStore';
import { useThemeStore, type Theme } from './features/settings/store/themeStore';

export const FRAME_LAYOUTS: readonly LayoutMode[] = ['expanded', 'compact'];
export const FRAME_THEMES: readonly Theme[] = ['dark', 'light'];
// The languages with texts of their own; any other one shows the fallback's.
export const FRAME_LANGUAGES = ['pt-BR', 'en', 'es'] as const;
/** The home route's screen: the welcome where no account is stored, the dialer otherwise. */
export const FRAME_SCREENS = ['dialer', 'welcome'] as const;
export type FrameScreen = (typeof FRAME_SCREENS)[number];

/** The frame's file under the build's root, as the program looks it up. */
export function frameFile(mode: LayoutMode, theme: Theme, language: string, screen: FrameScreen): string {
  return `frames/${mode}-${theme}-${language}-${screen}.html`;
}

/**
 * The page's first render, as main.tsx makes it once the stored layout,
 * theme and accounts are read and before the core has answered anything
 * else, into a root element of its own; `done` unmounts it.
 */
export async function renderFrame(
  mode: LayoutMode,
  theme: Theme,
  language: string,
  screen: FrameScreen,
): Promise<{ root: HTMLElement; done: () => void }> {
  await initI18n();
  await i18n.changeLanguage(language);
  useLayoutStore.setState({ mode, loaded: true });
  useThemeStore.setState({ theme });
  // The accounts are read before that render too: none shows the welcome.
  useAccountsStore.setState({ accounts: [], defaultAccountId: null, loaded: screen === 'welcome' });
  const element = document.createElement('div');
  const root = createRoot(element);
  flushSync(() => root.render(<Root />));
  return { root: element, done: () => root.unmount() };
}
