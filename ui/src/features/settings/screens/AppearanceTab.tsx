import { useEffect } from 'react';
import { LayoutTemplate, Moon, Languages, Type } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../../lib/utils';
import { useSetting, useSettingManaged } from '../hooks/useSetting';
import { layoutChoice } from '../api/layout';
import { themeChoice } from '../api/theme';
import { useLayoutStore } from '../store/layoutStore';
import { useThemeStore } from '../store/themeStore';
import { ChipGroup, ManagedNote, SectionHeading, SwitchRow } from '../components/controls';

const FONT_PX: Record<string, number> = { small: 13, medium: 14, large: 16 };

export function applyFontSize(size: string): void {
  document.documentElement.style.fontSize = `${FONT_PX[size] ?? 14}px`;
}

export function applyDensity(compact: boolean): void {
  document.documentElement.classList.toggle('compact', compact);
}

export function AppearanceTab() {
  const { t, i18n } = useTranslation();
  const mode = useLayoutStore((s) => s.mode);
  const theme = useThemeStore((s) => s.theme);
  const [lang, setLang, langManaged] = useSetting('appearance.lang');
  const [fontSize, setFontSize, fontSizeManaged] = useSetting('appearance.fontSize');
  const [compact, setCompact, compactManaged] = useSetting('appearance.compact');
  // The layout and the theme are kept by their stores; a pinned one is not offered.
  const modeManaged = useSettingManaged('layout.mode');
  const themeManaged = useSettingManaged('app.theme');

  useEffect(() => {
    applyFontSize(fontSize);
    applyDensity(compact);
    // Only on opening: later changes apply themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const card = (value: 'expanded' | 'compact', title: string, hint: string) => (
    <button type="button" aria-pressed={mode === value} disabled={modeManaged} onClick={() => void layoutChoice.setMode(value)}
      className={cn('flex-1 rounded-lg border p-3 text-left disabled:opacity-50', mode === value ? 'border-primary ring-2 ring-primary/40' : 'hover:bg-accent')}>
      <div className="text-sm font-medium">{title}</div>
      <div className="text-xs text-muted-foreground">{hint}</div>
    </button>
  );

  return (
    <div>
      <SectionHeading icon={LayoutTemplate} title={t('settings.appearance.layout')} />
      <div className="flex gap-3">
        {card('expanded', t('settings.appearance.layoutExpanded'), t('settings.appearance.layoutExpandedHint'))}
        {card('compact', t('settings.appearance.layoutCompact'), t('settings.appearance.layoutCompactHint'))}
      </div>
      {modeManaged && <ManagedNote />}
      <SectionHeading icon={Moon} title={t('settings.appearance.theme')} />
      <SwitchRow label={t('settings.appearance.darkMode')} checked={theme === 'dark'} locked={themeManaged} onChange={() => void themeChoice.toggle()} />
      <SectionHeading icon={Languages} title={t('settings.appearance.language')} />
      <ChipGroup value={lang} locked={langManaged} onChange={(v) => { setLang(v); void i18n.changeLanguage(v); }} options={[
        { value: 'pt-BR', label: 'Português' }, { value: 'en', label: 'English' }, { value: 'es', label: 'Español' },
      ]} />
      <SectionHeading icon={Type} title={t('settings.appearance.font')} />
      <ChipGroup value={fontSize} locked={fontSizeManaged} onChange={(v) => { setFontSize(v); applyFontSize(v); }} options={[
        { value: 'small', label: t('settings.appearance.fontSmall') },
        { value: 'medium', label: t('settings.appearance.fontMedium') },
        { value: 'large', label: t('settings.appearance.fontLarge') },
      ]} />
      <div className="mt-3">
        <SwitchRow label={t('settings.appearance.compactLayout')} checked={compact} locked={compactManaged} onChange={(v) => { setCompact(v); applyDensity(v); }} />
      </div>
    </div>
  );
}
