// The main window's first frame, drawn at build time for each layout, theme
// and language the window can start in. The program puts the one that
// matches the stored choices into the page it serves, so the window shows
// its frame before the page's modules are parsed; the first render then
// replaces it with the same frame, live.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { i18n, initI18n } from './i18n';
import { Root } from './Root';
import { useLayoutStore, type LayoutMode } from './stores/layoutStore';
import { useThemeStore, type Theme } from './stores/themeStore';

export const FRAME_LAYOUTS: readonly LayoutMode[] = ['expanded', 'compact'];
export const FRAME_THEMES: readonly Theme[] = ['dark', 'light'];
// The languages with texts of their own; any other one shows the fallback's.
export const FRAME_LANGUAGES = ['pt-BR', 'en', 'es'] as const;

/** The frame's file under the build's root, as the program looks it up. */
export function frameFile(mode: LayoutMode, theme: Theme, language: string): string {
  return `frames/${mode}-${theme}-${language}.html`;
}

/**
 * The page's first render, as main.tsx makes it once the stored layout and
 * theme are read and before the core has answered anything else, into a
 * root element of its own; `done` unmounts it.
 */
export async function renderFrame(
  mode: LayoutMode,
  theme: Theme,
  language: string,
): Promise<{ root: HTMLElement; done: () => void }> {
  await initI18n();
  await i18n.changeLanguage(language);
  useLayoutStore.setState({ mode, loaded: true });
  useThemeStore.setState({ theme });
  const element = document.createElement('div');
  const root = createRoot(element);
  flushSync(() => root.render(<Root />));
  return { root: element, done: () => root.unmount() };
}
