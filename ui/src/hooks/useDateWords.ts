// The language and words the list screens write their dates with: the
// interface's language, whatever the web view's locale.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import type { DateWords } from '../lib/formats';

export function useDateWords(): DateWords {
  const { t, i18n } = useTranslation();
  const locale = i18n.resolvedLanguage ?? i18n.language;
  return useMemo(
    () => ({ locale, today: t('history.today'), yesterday: t('history.yesterday'), now: t('dialpad.justNow') }),
    [locale, t],
  );
}
