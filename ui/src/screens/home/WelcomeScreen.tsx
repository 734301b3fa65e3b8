import { Keyboard, Phone, Shield, Users } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Logo } from '../../components/layout/Logo';
import { Button } from '../../components/shared/Button';
import { ImportConfigDialog } from '../../features/provisioning/screens/ImportConfigDialog';

const FEATURES = [Phone, Users, Shield, Keyboard];

export function WelcomeScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [importing, setImporting] = useState(false);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-6 overflow-y-auto p-6 text-center" data-view="welcome">
      <Logo size={64} />
      <div>
        <h2 className="text-2xl font-semibold">{t('welcome.title')}</h2>
        <p className="mt-2 max-w-md text-sm text-muted-foreground">{t('welcome.description')}</p>
      </div>
      <div className="flex flex-wrap justify-center gap-2">
        <Button onClick={() => void navigate('/settings')}>{t('welcome.cta')}</Button>
        <Button variant="outline" onClick={() => setImporting(true)}>
          {t('welcome.importConfig')}
        </Button>
      </div>
      <div className="grid max-w-lg grid-cols-2 gap-3 text-left">
        {FEATURES.map((Icon, i) => (
          <div key={i} className="rounded-xl border bg-card p-3">
            <Icon className="mb-1.5 size-4 text-primary" />
            <div className="text-sm font-medium">{t(`welcome.feature${i + 1}Title`)}</div>
            <div className="text-xs text-muted-foreground">{t(`welcome.feature${i + 1}Text`)}</div>
          </div>
        ))}
      </div>
      <p className="text-xs text-muted-foreground">{t('welcome.hint', { key: '⌘K' })}</p>
      <ImportConfigDialog open={importing} onClose={() => setImporting(false)} />
    </div>
  );
}
