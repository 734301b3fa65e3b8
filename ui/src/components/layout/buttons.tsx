// The buttons both layouts share: auto-answer, do-not-disturb, theme and quit.
import { BellOff, Lock, LogOut, Moon, Sun, Zap } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../lib/utils';
import { autoAnswer } from '../../features/calls/api/autoAnswer';
import { performAction, shortcutLabel, userActions } from '../../actions/registry';
import { useAutoAnswerStore } from '../../features/calls/store/autoAnswerStore';
import { useCallStore } from '../../features/calls/store/callStore';
import { useFeature } from '../../features/provisioning/store/provisioningStore';
import { useThemeStore } from '../../features/settings/store/themeStore';
import { toastFailure } from '../../lib/failureToast';
import { Tooltip } from '../shared/Tooltip';

type Side = 'bottom' | 'right';

const base = 'no-drag relative flex items-center justify-center rounded-lg transition-colors hover:bg-accent';

export function AutoAnswerButton({ side, className }: { side: Side; className?: string }) {
  const { t } = useTranslation();
  const shown = useFeature('auto_answer');
  const enabled = useAutoAnswerStore((s) => s.enabled);
  const delaySeconds = useAutoAnswerStore((s) => s.delaySeconds);
  const locked = useAutoAnswerStore((s) => s.lockedEnabled);
  if (!shown) return null;
  const tooltip = locked
    ? t('autoAnswer.managedTooltip', { state: t(enabled ? 'common.on' : 'common.off') })
    : enabled
      ? t('autoAnswer.activeTooltip', { seconds: delaySeconds })
      : t('autoAnswer.enable');
  return (
    <Tooltip content={tooltip} side={side}>
      <button
        type="button"
        aria-label={t('autoAnswer.toggle')}
        aria-pressed={enabled}
        aria-disabled={locked}
        onClick={() => {
          if (!locked) autoAnswer.toggle().catch((e: unknown) => toastFailure('auto-answer not saved', e));
        }}
        className={cn(base, className, enabled && 'bg-primary/15 text-primary', locked && 'cursor-not-allowed')}
      >
        <Zap className="size-4" />
        {locked && <Lock className="absolute right-0.5 bottom-0.5 size-2.5" aria-hidden />}
      </button>
    </Tooltip>
  );
}

export function DndButton({ side, compact, className }: { side: Side; compact: boolean; className?: string }) {
  const { t } = useTranslation();
  const shown = useFeature('dnd');
  const dnd = useCallStore((s) => s.dnd);
  if (!shown) return null;
  const tooltip = compact ? t(dnd ? 'dnd.active' : 'dnd.enable') : t('dnd.toggle');
  return (
    <Tooltip content={tooltip} side={side}>
      <button
        type="button"
        aria-label={t('dnd.toggle')}
        aria-pressed={dnd}
        onClick={() => void performAction('dnd.toggle')}
        className={cn(base, className, dnd && 'bg-destructive/15 text-destructive')}
      >
        <BellOff className="size-4" />
      </button>
    </Tooltip>
  );
}

export function ThemeButton({ side, className }: { side: Side; className?: string }) {
  const { t } = useTranslation();
  const theme = useThemeStore((s) => s.theme);
  return (
    <Tooltip content={t('theme.toggle')} side={side}>
      <button
        type="button"
        aria-label={t('theme.toggle')}
        data-action="theme"
        onClick={() => void performAction('theme.toggle')}
        className={cn(base, className)}
      >
        {theme === 'dark' ? <Sun className="size-4" /> : <Moon className="size-4" />}
      </button>
    </Tooltip>
  );
}

/** Ends the program (Ctrl+Q does the same): without a tray, the window's only way out. */
export function QuitButton({ side, className }: { side: Side; className?: string }) {
  const { t } = useTranslation();
  const quit = userActions.quit;
  return (
    <Tooltip content={`${t(quit.labelKey)} (${shortcutLabel(quit.shortcuts[0])})`} side={side}>
      <button
        type="button"
        aria-label={t(quit.labelKey)}
        data-action="quit"
        onClick={() => void performAction('quit')}
        className={cn(base, className)}
      >
        <LogOut className="size-4" />
      </button>
    </Tooltip>
  );
}
