import { Fragment, useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Lightbulb, Phone, Plus, Star, Trash2, Upload, Download, Users } from 'lucide-react';
import { SearchField } from '../../../components/shared/ListControls';
import clsx from 'clsx';
import { contactsService } from '../api/contactsService';
import { placeCall } from '../../calls';
import { blfService } from '../api/blfService';
import { useAccountsStore } from '../../accounts/store/accountsStore';
import { useLayoutStore } from '../../settings/store/layoutStore';
import { useFeature } from '../../provisioning/store/provisioningStore';
import { toast } from '../../../lib/toast';
import { toastFailure } from '../../../lib/failureToast';
import { Avatar } from '../../../components/shared/Avatar';
import { Button } from '../../../components/shared/Button';
import { EmptyState } from '../../../components/shared/EmptyState';
import { Skeleton } from '../../../components/shared/Skeleton';
import { useFirstScreenful } from '../../../components/shared/useFirstScreenful';
import { useListNavigation } from '../../../components/shared/useListNavigation';
import { filesService } from '../../recordings';
import { saveAndTell } from '../../../lib/savedFile';
import { ContactDetail } from './ContactDetail';
import { ContactForm } from './ContactForm';
import { lampColour } from '../components/lampColours';
import type { Contact } from '../../../bridge/commands';

// Favourites first, then the others, each in the store's (name) order.
export function orderContacts(list: Contact[]): Contact[] {
  return [...list.filter((c) => c.speedDial), ...list.filter((c) => !c.speedDial)];
}

// The heading written before a row, if any.
export function contactHeading(ordered: Contact[], index: number, favouritesLabel: string): string | null {
  const c = ordered[index];
  if (c.speedDial) return index === 0 ? favouritesLabel : null;
  const letter = (c.name ?? '')[0]?.toUpperCase() ?? '#';
  const prev = ordered[index - 1];
  if (!prev || prev.speedDial) return letter;
  const prevLetter = (prev.name ?? '')[0]?.toUpperCase() ?? '#';
  return prevLetter === letter ? null : letter;
}

type FormState = { mode: 'closed' } | { mode: 'new' } | { mode: 'edit'; contact: Contact };

export function ContactsScreen() {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [lamps, setLamps] = useState<Record<string, string>>({});
  const [form, setForm] = useState<FormState>({ mode: 'closed' });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const canEdit = useFeature('contacts_edit');
  const expanded = useLayoutStore((s) => s.mode) === 'expanded';

  const load = useCallback(async () => {
    try {
      const trimmed = search.trim();
      setContacts(await contactsService.getAll(trimmed === '' ? null : trimmed, 200, 0));
    } catch (e) {
      toastFailure('contacts: load failed', e);
    } finally {
      setLoaded(true);
    }
  }, [search]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(
    () =>
      blfService.listenBlfUpdates((extension, status) => {
        setLamps((all) => ({ ...all, [extension]: status }));
      }),
    [],
  );

  const ordered = useMemo(() => orderContacts(contacts), [contacts]);
  const selected = expanded ? ordered.find((c) => c.id === selectedId) ?? null : null;

  const call = (contact: Contact, number?: string | null) => {
    const target = number ?? (contact.extension || contact.phone);
    if (target) void placeCall(target, { remoteName: contact.name });
  };

  const save = async (contact: Contact) => {
    try {
      await contactsService.save(contact, useAccountsStore.getState().defaultAccountId ?? null);
      setForm({ mode: 'closed' });
      await load();
    } catch (e) {
      toastFailure('contacts: save failed', e);
    }
  };

  const toggleFavourite = async (contact: Contact) => {
    try {
      await contactsService.save({ ...contact, speedDial: contact.speedDial ? null : '1' }, useAccountsStore.getState().defaultAccountId ?? null);
      await load();
    } catch (e) {
      toastFailure('contacts: favourite failed', e);
    }
  };

  const remove = async (contact: Contact) => {
    try {
      await contactsService.delete(contact.id);
      setContacts((list) => list.filter((c) => c.id !== contact.id));
    } catch (e) {
      toastFailure('contacts: delete failed', e);
    }
  };

  const importCsv = async () => {
    try {
      const file = await filesService.openText(t('contacts.importTitle', 'Importar contatos'), ['.csv']);
      if (!file) return;
      const count = await contactsService.importCsv(file.text);
      await load();
      toast(t('contacts.importedCount', { defaultValue: '{{count}} contatos importados', count }), 'success');
    } catch (e) {
      toastFailure('contacts: import failed', e);
    }
  };

  const exportAs = (kind: 'csv' | 'vcard') =>
    saveAndTell('contacts: export failed', async () =>
      filesService.saveText(t('contacts.exportTitle', 'Exportar contatos'), kind === 'csv' ? 'contacts.csv' : 'contacts.vcf',
        kind === 'csv' ? await contactsService.exportCsv() : await contactsService.exportVcard()));

  const openRow = (contact: Contact) => {
    if (expanded) setSelectedId(contact.id);
    else if (canEdit) setForm({ mode: 'edit', contact });
  };

  const { focused } = useListNavigation(ordered.length, (i) => call(ordered[i]));
  const drawn = useFirstScreenful(ordered);
  // Looked up once for the list rather than for each of its rows.
  const words = {
    favourites: t('contacts.favorites', 'Favoritos'),
    removeFavourite: t('contacts.removeFavorite', 'Remover dos favoritos'),
    addFavourite: t('contacts.addFavorite', 'Marcar como favorito'),
    call: t('contacts.callButton', 'Ligar'),
    remove: t('common.delete', 'Excluir'),
  };

  const list = (
    <div className="min-h-0 flex-1 overflow-auto" data-testid="contacts-list">
      {!loaded ? (
        <Skeleton rows={8} />
      ) : ordered.length === 0 && form.mode === 'closed' ? (
        search.trim() !== '' ? (
          <EmptyState title={t('contacts.notFound', 'Nenhum contato encontrado')} />
        ) : (
          <EmptyState
            illustration={<Users className="size-8" />}
            title={t('contacts.empty', 'Sua agenda está vazia')}
            description={t('contacts.emptyDescription', 'Adicione contatos para ligar com um clique.')}
            action={canEdit ? <Button onClick={() => setForm({ mode: 'new' })}>{t('contacts.new', 'Novo contato')}</Button> : undefined}
          />
        )
      ) : (
        drawn.map((c, i) => {
          const heading = contactHeading(ordered, i, words.favourites);
          const monitored = c.blfEnabled && Boolean(c.extension);
          const target = c.extension || c.phone;
          return (
            <Fragment key={c.id}>
              {heading && <h2 className="sticky top-0 z-10 bg-background/95 px-2 pt-3 pb-1 text-xs font-semibold text-muted-foreground">{heading}</h2>}
              <div
                data-nav-item
                data-testid="contact-row"
                className={clsx('[contain-intrinsic-size:auto_3.25rem] [content-visibility:auto] group flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-accent/60', (focused === i || selected?.id === c.id) && 'bg-accent')}
              >
                <Avatar name={c.name} photoUrl={c.avatarUrl} presenceColor={monitored ? (lampColour(lamps[c.extension as string]) ?? undefined) : undefined} />
                <button type="button" className="min-w-0 flex-1 text-left" onClick={() => openRow(c)}>
                  <p className="truncate text-sm font-medium">{c.name}</p>
                  <p className="truncate text-xs text-muted-foreground">
                    {[c.extension ? t('contacts.extensionLabel', { defaultValue: 'Ramal {{value}}', value: c.extension }) : null, c.phone, c.department].filter(Boolean).join(' · ')}
                  </p>
                </button>
                {monitored && <Lightbulb className="size-4 text-amber-500" aria-hidden />}
                <button
                  type="button"
                  title={c.speedDial ? words.removeFavourite : words.addFavourite}
                  onClick={() => void toggleFavourite(c)}
                  className={clsx('rounded p-1 hover:bg-accent', c.speedDial ? 'text-amber-500' : 'opacity-0 group-hover:opacity-100 focus:opacity-100')}
                >
                  <Star className={clsx('size-4', c.speedDial && 'fill-current')} />
                </button>
                {target && (
                  <button type="button" aria-label={words.call} onClick={() => call(c)} className="rounded p-1 text-emerald-600 opacity-0 group-hover:opacity-100 hover:bg-accent focus:opacity-100">
                    <Phone className="size-4" />
                  </button>
                )}
                {canEdit && !c.isProvisioned && (
                  <button type="button" aria-label={words.remove} onClick={() => void remove(c)} className="rounded p-1 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-red-600 focus:opacity-100">
                    <Trash2 className="size-4" />
                  </button>
                )}
              </div>
            </Fragment>
          );
        })
      )}
    </div>
  );

  return (
    <div className="flex h-full min-h-0" data-testid="contacts-screen">
      <div className="flex min-w-0 flex-1 flex-col gap-3 p-4">
        <div className="flex items-center gap-2">
          <SearchField className="flex-1" value={search} onChange={setSearch} placeholder={t('contacts.search', 'Buscar contatos...')} />
          {canEdit && (
            <Button size="icon" aria-label={t('contacts.new', 'Novo contato')} onClick={() => setForm({ mode: 'new' })}>
              <Plus className="size-4" />
            </Button>
          )}
        </div>
        <div className="flex gap-2">
          {canEdit && (
            <Button variant="outline" size="sm" onClick={() => void importCsv()}>
              <Upload className="size-3" aria-hidden />
              {t('contacts.importCsv')}
            </Button>
          )}
          <Button variant="outline" size="sm" onClick={() => void exportAs('csv')}>
            <Download className="size-3" aria-hidden />
            {t('contacts.exportCsv')}
          </Button>
          <Button variant="outline" size="sm" onClick={() => void exportAs('vcard')}>
            <Download className="size-3" aria-hidden />
            {t('contacts.exportVcard')}
          </Button>
        </div>
        {form.mode !== 'closed' && (
          <ContactForm
            key={form.mode === 'edit' ? form.contact.id : 'new'}
            editing={form.mode === 'edit' ? form.contact : null}
            onSave={save}
            onCancel={() => setForm({ mode: 'closed' })}
          />
        )}
        {list}
      </div>
      {selected && (
        <ContactDetail
          contact={selected}
          lamp={selected.extension ? lamps[selected.extension] : undefined}
          canEdit={canEdit}
          onClose={() => setSelectedId(null)}
          onCall={(number) => call(selected, number)}
          onEdit={() => {
            setForm({ mode: 'edit', contact: selected });
            setSelectedId(null);
          }}
          onDelete={() => {
            setSelectedId(null);
            void remove(selected);
          }}
        />
      )}
    </div>
  );
}
