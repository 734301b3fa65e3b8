// Tolerant readers of the call-centre server's replies, which reach the page
// as the server sent them: lists under one of several field names, rows and
// form fields under several candidate keys.

export type ServerObject = Record<string, unknown>;

export const isObject = (value: unknown): value is ServerObject =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export interface ServiceRecordRow {
  uuid?: string;
  protocolo?: string;
  telefone?: string;
  inicio?: string;
  duracao?: string;
  anotacao?: string;
  raw: ServerObject;
}

export type FieldKind = 'textarea' | 'select' | 'number' | 'date' | 'checkbox' | 'text';

export interface FieldOption {
  value: string;
  label: string;
}

export interface FormField {
  name: string;
  label: string;
  kind: FieldKind;
  options: FieldOption[];
  required: boolean;
}

const asText = (value: unknown): string => (typeof value === 'string' ? value : JSON.stringify(value) ?? '');

// The first candidate whose value is neither absent, null nor empty text.
function firstFilled(source: ServerObject, keys: string[]): string | undefined {
  for (const key of keys) {
    const value = source[key];
    if (value === undefined || value === null || value === '') continue;
    return asText(value);
  }
  return undefined;
}

// The first candidate that is present and not null (empty text counts).
function firstPresent(source: ServerObject, keys: string[]): unknown {
  for (const key of keys) {
    const value = source[key];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

// A list reply: the array itself, or the first of the usual fields that
// holds one; anything else is no rows.
export function readList(reply: unknown, fields: string[] = ['lista', 'dados', 'items', 'data', 'atendimentos']): unknown[] {
  if (Array.isArray(reply)) return reply;
  if (isObject(reply)) {
    for (const field of fields) if (Array.isArray(reply[field])) return reply[field] as unknown[];
  }
  return [];
}

export function readServiceRecordRow(source: ServerObject): ServiceRecordRow {
  return {
    uuid: firstFilled(source, ['uuid', 'id']),
    protocolo: firstFilled(source, ['protocolo', 'protocol']),
    telefone: firstFilled(source, ['telefone', 'phone', 'callerId']),
    inicio: firstFilled(source, ['inicio', 'dataInicio', 'data', 'createdAt']),
    duracao: firstFilled(source, ['duracao', 'tempo']),
    anotacao: firstFilled(source, ['anotacao', 'anotacoes', 'obs', 'observacao']),
    raw: source,
  };
}

export function readServiceRecords(reply: unknown): ServiceRecordRow[] {
  return readList(reply).filter(isObject).map(readServiceRecordRow);
}

export function fieldKind(type: string): FieldKind {
  const t = type.toLowerCase();
  if (t.includes('text') && t.includes('area')) return 'textarea';
  if (t === 'select' || t === 'lista' || t === 'combobox') return 'select';
  if (t === 'number' || t === 'numero') return 'number';
  if (t === 'date' || t === 'data') return 'date';
  if (t === 'boolean' || t === 'checkbox' || t === 'switch') return 'checkbox';
  return 'text';
}

export function readOptions(value: unknown): FieldOption[] {
  if (!Array.isArray(value)) return [];
  return value.map((item) => {
    if (typeof item === 'string') return { value: item, label: item };
    if (isObject(item)) {
      const raw = firstPresent(item, ['value', 'valor', 'id', 'nome']);
      const optionValue = raw === undefined ? '' : asText(raw);
      const label = firstPresent(item, ['label', 'descricao', 'titulo', 'nome']);
      return { value: optionValue, label: label === undefined ? optionValue : asText(label) };
    }
    const text = asText(item);
    return { value: text, label: text };
  });
}

export function readField(source: ServerObject): FormField | null {
  const nameValue = firstPresent(source, ['nome', 'name', 'id']);
  const name = nameValue === undefined ? '' : asText(nameValue);
  if (name === '') return null;
  const label = firstPresent(source, ['label', 'descricao', 'titulo', 'nome', 'name']);
  const type = firstPresent(source, ['tipo', 'type']);
  return {
    name,
    label: label === undefined ? name : asText(label),
    kind: fieldKind(type === undefined ? '' : asText(type)),
    options: readOptions(firstPresent(source, ['opcoes', 'options'])),
    required: firstPresent(source, ['obrigatorio', 'required']) === true,
  };
}

// A form definition: a bare field list, the fields of its `formulario` (or
// `form`) object, else its own `campos` (or `fields`).
export function readFormDefinition(reply: unknown): FormField[] {
  let items: unknown[] = [];
  if (Array.isArray(reply)) items = reply;
  else if (isObject(reply)) {
    const inner = isObject(reply.formulario) ? reply.formulario : isObject(reply.form) ? reply.form : null;
    if (inner) items = readList(inner, ['campos', 'fields']);
    if (items.length === 0) items = readList(reply, ['campos', 'fields']);
  }
  return items.filter(isObject).map(readField).filter((f): f is FormField => f !== null);
}

export const DEFAULT_FIELDS: FormField[] = [
  { name: 'protocolo', label: 'Protocolo', kind: 'text', options: [], required: false },
  { name: 'telefone', label: 'Telefone', kind: 'text', options: [], required: false },
  { name: 'anotacao', label: 'Anotação', kind: 'textarea', options: [], required: false },
];

// Labels of the required fields left absent, empty or unticked.
export function missingRequired(fields: FormField[], values: ServerObject): string[] {
  return fields
    .filter((f) => f.required)
    .filter((f) => {
      const v = values[f.name];
      return v === undefined || v === null || v === '' || v === false;
    })
    .map((f) => f.label);
}

// The record to save: every current value over the initial ones, with the
// record's own uuid when it is an edit.
export function buildRecordPayload(initial: ServerObject, values: ServerObject, uuid?: string): ServerObject {
  const payload: ServerObject = { ...initial, ...values };
  if (uuid) payload.uuid = uuid;
  return payload;
}
