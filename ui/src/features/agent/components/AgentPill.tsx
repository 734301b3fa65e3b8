import { Headset } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useAgentStore } from '../store/agentStore';

export function AgentPill() {
  const { t } = useTranslation();
  const ramal = useAgentStore((s) => s.session?.ramal ?? '');
  return (
    <span className="inline-flex items-center gap-1 rounded-full bg-primary/15 px-2 py-0.5 text-[11px] font-medium text-primary">
      <Headset className="size-3" aria-hidden />
      {t('agent.headerPill', { ramal })}
    </span>
  );
}
