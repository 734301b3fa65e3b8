import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Phone, X } from 'lucide-react';
import clsx from 'clsx';
import { historyService, DirectionIcon } from '../../history';
import { toastFailure } from '../../../lib/failureToast';
import { Avatar } from '../../../components/shared/Avatar';
import { Button } from '../../../components/shared/Button';
import { compactDuration, relativeTime } from '../../../lib/formats';
import { useDateWords } from '../../../hooks/useDateWords';
import { presenceColour } from '../components/lampColours';
import type { CallHistoryEntry, Contact } from '../../../bridge/commands';

export function ContactDetail(props: {
  contact: Contact;
  lamp: string | undefined;
  canEdit: boolean;
  onClose: () => void;
  onCall: (number: string) => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { contact, lamp, canEdit, onClose, onCall, onEdit, onDelete } = props;
  const { t } = useTranslation();
  const dateWords = useDateWords();
  const [calls, setCalls] = useState<CallHistoryEntry[]>([]);
  const monitored = contact.blfEnabled && Boolean(contact.extension);
  const target = contact.extension || contact.phone;

  useEffect(() => {
    let live = true;
    setCalls([]);
    const search = contact.extension || contact.phone || contact.name;
    historyService
      .getAll(null, search, 30, 0)
      .then((list: CallHistoryEntry[]) => live && setCalls(list))
      .catch((error: unknown) => {
        if (!live) return;
        setCalls([]);
        toastFailure('contact history load failed', error);
      });
    return () => {
      live = false;
    };
  }, [contact.id, contact.extension, contact.phone, contact.name]);

  const directionText = (d: string) =>
    d === 'inbound' ? t('contacts.directionReceived', 'Recebida') : d === 'missed' ? t('contacts.directionMissed', 'Perdida') : t('contacts.directionPlaced', 'Efetuada');

  const field = (label: string, value: string | null | undefined, call = false) =>
    value ? (
      <div>
        <p className="text-[11px] text-muted-foreground uppercase">{label}</p>
        {call ? (
          <button type="button" className="text-sm text-primary hover:underline" onClick={() => onCall(value)}>
            {value}
          </button>
        ) : (
          <p className="text-sm">{value}</p>
        )}
      </div>
    ) : null;

  return (
    <aside className="flex w-[320px] shrink-0 flex-col border-l border-border" data-testid="contact-detail">
      <div className="flex items-center justify-between p-3">
        <h2 className="text-sm font-semibold">{t('contacts.heading', 'Contato')}</h2>
        <button type="button" title={t('common.close')} onClick={onClose} className="rounded p-1 hover:bg-accent">
          <X className="size-4" />
        </button>
      </div>
      <div className="flex flex-1 flex-col gap-4 overflow-auto p-4">
        <div className="flex flex-col items-center gap-2 text-center">
          <Avatar name={contact.name} size="xl" photoUrl={contact.avatarUrl} presenceColor={monitored && lamp ? presenceColour(lamp) : undefined} />
          <p className="text-base font-semibold">{contact.name}</p>
          {contact.department && <p className="text-xs text-muted-foreground">{contact.department}</p>}
          {target && (
            <Button variant="success" onClick={() => onCall(target)}>
              <Phone className="size-4" />
              {t('contacts.callButton', 'Ligar')}
            </Button>
          )}
        </div>
        <div className="flex flex-col gap-2">
          {field(t('contacts.extension', 'Ramal'), contact.extension, true)}
          {field(t('contacts.phone', 'Telefone'), contact.phone, true)}
          {field(t('contacts.email', 'E-mail'), contact.email)}
          {field(t('contacts.department', 'Departamento'), contact.department)}
          {monitored && field(t('contacts.presenceLabel', 'Presença'), t('contacts.presenceMonitoring', 'Monitorando (BLF)'))}
        </div>
        <div>
          <p className="mb-2 text-xs font-semibold">
            {t('contacts.historyHeading', 'Histórico')} ({calls.length})
          </p>
          {calls.length === 0 ? (
            <p className="text-xs text-muted-foreground">{t('contacts.noHistory', 'Sem chamadas registradas')}</p>
          ) : (
            <ul className="flex flex-col gap-1" data-testid="contact-calls">
              {calls.map((c) => (
                <li key={c.id} className="flex items-center gap-2 text-xs">
                  <DirectionIcon direction={c.direction} className="size-6" />
                  <span className={clsx('flex-1', c.direction === 'missed' && 'text-red-600 dark:text-red-400')}>{directionText(c.direction)}</span>
                  <span className="tabular-nums text-muted-foreground">{compactDuration(c.durationSeconds)}</span>
                  <span className="w-12 text-right text-muted-foreground">{relativeTime(c.startedAt, new Date(), dateWords)}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
      {canEdit && (
        <div className="flex gap-2 border-t border-border p-3">
          <Button variant="outline" size="sm" onClick={onEdit}>
            {t('common.edit', 'Editar')}
          </Button>
          {!contact.isProvisioned && (
            <Button variant="destructive" size="sm" onClick={onDelete}>
              {t('common.delete', 'Excluir')}
            </Button>
          )}
        </div>
      )}
    </aside>
  );
}
