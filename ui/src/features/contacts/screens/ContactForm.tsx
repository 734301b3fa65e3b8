import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';
import { Button } from '../../../components/shared/Button';
import type { Contact } from '../../../bridge/commands';

// The record a save sends: the edited contact's own fields kept, a new
// contact local and not provisioned.
export function contactFromForm(
  values: { name: string; extension: string; phone: string; department: string; blfEnabled: boolean },
  editing: Contact | null,
  newId: () => string,
): Contact {
  const orNull = (v: string) => (v === '' ? null : v);
  return {
    ...(editing ?? {}),
    id: editing?.id ?? newId(),
    name: values.name.trim(),
    extension: orNull(values.extension),
    phone: orNull(values.phone),
    department: orNull(values.department),
    blfEnabled: values.blfEnabled,
    email: editing ? editing.email : null,
    avatarUrl: editing ? editing.avatarUrl : null,
    speedDial: editing ? editing.speedDial : null,
    isProvisioned: editing ? editing.isProvisioned : false,
    source: editing ? editing.source : 'local',
  } as Contact;
}

export function ContactForm({ editing, onSave, onCancel }: { editing: Contact | null; onSave: (contact: Contact) => Promise<void>; onCancel: () => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState(editing?.name ?? '');
  const [extension, setExtension] = useState(editing?.extension ?? '');
  const [phone, setPhone] = useState(editing?.phone ?? '');
  const [department, setDepartment] = useState(editing?.department ?? '');
  const [blfEnabled, setBlf] = useState(editing?.blfEnabled ?? false);
  const input = 'h-9 w-full rounded-md border border-input bg-background px-3 text-sm';

  return (
    <form
      data-testid="contact-form"
      className="flex flex-col gap-2 rounded-xl border border-border bg-card p-3"
      onKeyDown={(e) => {
        // Escape closes the form as it closes every other panel; the
        // window's handler never sees it, so it cannot end a call.
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        onCancel();
      }}
      onSubmit={(e) => {
        e.preventDefault();
        if (name.trim() === '') return;
        void onSave(contactFromForm({ name, extension, phone, department, blfEnabled }, editing, () => crypto.randomUUID()));
      }}
    >
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-semibold">{editing ? t('contacts.edit', 'Editar contato') : t('contacts.new', 'Novo contato')}</h2>
        <button type="button" aria-label={t('contacts.close', 'Fechar')} onClick={onCancel} className="rounded p-1 hover:bg-accent">
          <X className="size-4" />
        </button>
      </div>
      <input autoFocus className={input} placeholder={t('contacts.nameRequired', 'Nome *')} value={name} onChange={(e) => setName(e.target.value)} />
      <div className="grid grid-cols-2 gap-2">
        <input className={input} placeholder={t('contacts.extension', 'Ramal')} value={extension} onChange={(e) => setExtension(e.target.value)} />
        <input className={input} placeholder={t('contacts.phone', 'Telefone')} value={phone} onChange={(e) => setPhone(e.target.value)} />
      </div>
      <input className={input} placeholder={t('contacts.department', 'Departamento')} value={department} onChange={(e) => setDepartment(e.target.value)} />
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" role="switch" checked={blfEnabled} onChange={(e) => setBlf(e.target.checked)} />
        {t('contacts.blfToggle', 'Monitorar presença (BLF)')}
      </label>
      {blfEnabled && extension === '' && <p className="text-xs text-amber-600">{t('contacts.blfWarning', 'Preencha o ramal para monitorar presença')}</p>}
      <Button type="submit" disabled={name.trim() === ''}>
        {editing ? t('contacts.save', 'Salvar') : t('contacts.add', 'Adicionar')}
      </Button>
    </form>
  );
}
