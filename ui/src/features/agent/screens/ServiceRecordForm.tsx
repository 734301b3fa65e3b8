import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as Dialog from '@radix-ui/react-dialog';
import { Loader2, X } from 'lucide-react';
import { agentService } from '../api/agentService';
import { toast } from '../../../lib/toast';
import { Button } from '../../../components/shared/Button';
import {
  buildRecordPayload, DEFAULT_FIELDS, missingRequired, readFormDefinition, type FormField, type ServerObject,
} from '../lib/agentReaders';
import { shownErrorText } from '../../../lib/coreTexts';

export interface ServiceRecordContext {
  uuid?: string;
  formUuid?: string;
  initial: ServerObject;
}


// Values are texts except a check box's, which is a boolean.
const shownText = (value: unknown) => (value === undefined || value === null ? '' : typeof value === 'string' ? value : String(value));

export function ServiceRecordForm({ context, onClose }: { context: ServiceRecordContext; onClose: (saved: boolean) => void }) {
  const { t } = useTranslation();
  const [fields, setFields] = useState<FormField[]>(context.formUuid ? [] : DEFAULT_FIELDS);
  const [loading, setLoading] = useState(Boolean(context.formUuid));
  const [saving, setSaving] = useState(false);
  const [values, setValues] = useState<ServerObject>(context.initial);

  useEffect(() => {
    if (!context.formUuid) return undefined;
    let live = true;
    agentService
      .atendimentoForm(context.formUuid)
      .then((reply: unknown) => live && setFields(readFormDefinition(reply)))
      .catch((e: unknown) => live && toast(shownErrorText(e), 'error'))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [context.formUuid]);

  const set = (name: string, value: unknown) => setValues((v) => ({ ...v, [name]: value }));

  const save = async () => {
    const missing = missingRequired(fields, values);
    if (missing.length > 0) {
      toast(t('agent.atendimento.requiredHint', { defaultValue: 'Preencha os campos obrigatórios: {{fields}}', fields: missing.join(', ') }), 'error');
      return;
    }
    setSaving(true);
    try {
      await agentService.atendimentoSave(buildRecordPayload(context.initial, values, context.uuid));
      toast(t('agent.atendimento.saved', 'Atendimento salvo.'), 'success');
      onClose(true);
    } catch (e) {
      toast(shownErrorText(e), 'error');
    } finally {
      setSaving(false);
    }
  };

  const input = 'w-full rounded-md border border-input bg-background px-3 py-2 text-sm';

  const control = (f: FormField) => {
    const id = `acw-${f.name}`;
    switch (f.kind) {
      case 'textarea':
        return <textarea id={id} rows={4} className={input} value={shownText(values[f.name])} onChange={(e) => set(f.name, e.target.value)} />;
      case 'select':
        return (
          <select id={id} className={input} value={shownText(values[f.name])} onChange={(e) => set(f.name, e.target.value)}>
            <option value="">—</option>
            {f.options.map((o, i) => (
              <option key={`${o.value}-${i}`} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        );
      case 'number':
        return <input id={id} type="number" className={input} value={shownText(values[f.name])} onChange={(e) => set(f.name, e.target.value)} />;
      case 'date':
        return <input id={id} type="date" className={input} value={shownText(values[f.name])} onChange={(e) => set(f.name, e.target.value)} />;
      case 'checkbox':
        return null;
      default:
        return <input id={id} type="text" className={input} value={shownText(values[f.name])} onChange={(e) => set(f.name, e.target.value)} />;
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && !saving && onClose(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50 backdrop-blur-sm" />
        <Dialog.Content
          aria-describedby={undefined}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[90vh] w-[min(520px,94vw)] -translate-x-1/2 -translate-y-1/2 flex-col rounded-xl border border-border bg-card shadow-xl"
          data-testid="service-record-form"
        >
          <div className="flex items-start gap-2 border-b border-border p-4">
            <div className="flex-1">
              <Dialog.Title className="text-base font-semibold">{t('agent.atendimento.title', 'Atendimento (ACW)')}</Dialog.Title>
              <p className="text-xs text-muted-foreground">
                {context.uuid ? t('agent.atendimento.editing', 'Editando atendimento') : t('agent.atendimento.creating', 'Novo atendimento')}
              </p>
            </div>
            <button type="button" aria-label={t('common.close')} onClick={() => onClose(false)} className="rounded p-1 hover:bg-accent">
              <X className="size-4" />
            </button>
          </div>
          <div className="flex-1 overflow-auto p-4">
            {loading ? (
              <div className="flex justify-center py-8">
                <Loader2 className="size-5 animate-spin text-primary" />
              </div>
            ) : fields.length === 0 ? (
              <p className="py-6 text-center text-sm text-muted-foreground">{t('agent.atendimento.noSchema', 'Nenhum formulário configurado para a fila.')}</p>
            ) : (
              <div className="flex flex-col gap-3">
                {fields.map((f) =>
                  f.kind === 'checkbox' ? (
                    <label key={f.name} className="flex items-center gap-2 text-sm">
                      <input type="checkbox" checked={values[f.name] === true} onChange={(e) => set(f.name, e.target.checked)} />
                      {f.label}
                      {f.required && <span className="text-red-500">*</span>}
                    </label>
                  ) : (
                    <div key={f.name} className="flex flex-col gap-1">
                      <label htmlFor={`acw-${f.name}`} className="text-xs font-medium">
                        {f.label}
                        {f.required && <span className="text-red-500"> *</span>}
                      </label>
                      {control(f)}
                    </div>
                  ),
                )}
              </div>
            )}
          </div>
          <div className="flex justify-end gap-2 border-t border-border p-4">
            <Button variant="ghost" disabled={saving} onClick={() => onClose(false)}>
              {t('common.cancel', 'Cancelar')}
            </Button>
            <Button disabled={loading || saving} onClick={() => void save()}>
              {saving && <Loader2 className="size-4 animate-spin" />}
              {t('common.save', 'Salvar')}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
