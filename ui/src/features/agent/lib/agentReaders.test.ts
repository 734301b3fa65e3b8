import { describe, expect, it } from 'vitest';
import {
  buildRecordPayload, DEFAULT_FIELDS, missingRequired, readFormDefinition, readOptions, readServiceRecords,
} from './agentReaders';

describe('service-record list reader', () => {
  const row = { uuid: 'u1', protocolo: 'P-1', telefone: '1199' };
  it.each([
    ['the bare list', [row]],
    ['lista', { lista: [row] }],
    ['items behind a data object', { data: { x: 1 }, items: [row] }],
    ['atendimentos', { total: 1, atendimentos: [row] }],
  ])('%s gives the same rows', (_, reply) => {
    expect(readServiceRecords(reply).map(({ raw: _raw, ...fields }) => fields)).toEqual([
      { uuid: 'u1', protocolo: 'P-1', telefone: '1199', inicio: undefined, duracao: undefined, anotacao: undefined },
    ]);
  });

  it.each([[null], ['texto'], [42], [{ lista: 'x' }]])('%j gives no rows', (reply) => {
    expect(readServiceRecords(reply)).toEqual([]);
  });

  it('takes the first filled candidate, numbers as text, and drops items that are not objects', () => {
    const raw = { id: 9, protocolo: '', protocol: 'PR', protocolo2: 'x', callerId: '555', createdAt: '2026-01-01T10:00:00Z', tempo: 30, obs: 'nota' };
    const rows = readServiceRecords([raw, 'solto', null, { protocolo: 42 }]);
    expect(rows).toHaveLength(2);
    expect(rows[0]).toEqual({ uuid: '9', protocolo: 'PR', telefone: '555', inicio: '2026-01-01T10:00:00Z', duracao: '30', anotacao: 'nota', raw });
    expect(rows[1].protocolo).toBe('42');
  });
});

describe('form definition reader', () => {
  it('reads the kinds, labels, options and required flags, and drops nameless fields', () => {
    const fields = readFormDefinition({
      formulario: {
        campos: [
          { nome: 'obs', tipo: 'TextArea', label: 'Observação', obrigatorio: true },
          { name: 'motivo', type: 'Lista', descricao: 'Motivo', opcoes: ['A', { valor: 2, descricao: 'Dois' }, { nome: 'n' }, {}, 7] },
          { id: 3, tipo: 'numero' },
          { nome: 'quando', tipo: 'data', required: 'yes' },
          { nome: 'ok', tipo: 'switch', titulo: '' },
          { nome: 'livre', tipo: 'metadata' },
          { label: 'sem nome' },
          { nome: '' },
          'solto',
        ],
      },
    });
    expect(fields.map((f) => [f.name, f.label, f.kind, f.required])).toEqual([
      ['obs', 'Observação', 'textarea', true],
      ['motivo', 'Motivo', 'select', false],
      ['3', '3', 'number', false],
      ['quando', 'quando', 'date', false],
      ['ok', '', 'checkbox', false],
      ['livre', 'livre', 'text', false],
    ]);
    expect(fields[1].options).toEqual([
      { value: 'A', label: 'A' },
      { value: '2', label: 'Dois' },
      { value: 'n', label: 'n' },
      { value: '', label: '' },
      { value: '7', label: '7' },
    ]);
  });

  it.each([
    ['a bare list', [{ nome: 'a' }]],
    ['form.fields', { form: { fields: [{ nome: 'a' }] } }],
    ['the object\'s own campos when formulario yields nothing', { formulario: { campos: [] }, campos: [{ nome: 'a' }] }],
    ['fields', { fields: [{ nome: 'a' }] }],
  ])('finds the fields in %s', (_, reply) => {
    expect(readFormDefinition(reply).map((f) => f.name)).toEqual(['a']);
  });

  it('reads options only from an array', () => {
    expect(readOptions({ a: 1 })).toEqual([]);
    expect(readOptions('a,b')).toEqual([]);
  });
});

describe('required check and payload', () => {
  const fields = [
    { name: 'texto', label: 'Texto', kind: 'text' as const, options: [], required: true },
    { name: 'aceite', label: 'Aceite', kind: 'checkbox' as const, options: [], required: true },
    { name: 'livre', label: 'Livre', kind: 'text' as const, options: [], required: false },
  ];
  it.each([
    [{}, ['Texto', 'Aceite']],
    [{ texto: '', aceite: false }, ['Texto', 'Aceite']],
    [{ texto: 'x', aceite: false }, ['Aceite']],
    [{ texto: 'x', aceite: true }, []],
  ])('%j misses %j', (values, missing) => expect(missingRequired(fields, values)).toEqual(missing));

  it('the default fields ask for nothing', () => expect(missingRequired(DEFAULT_FIELDS, {})).toEqual([]));

  it('merges the values over the whole initial object and sets the uuid of an edit', () => {
    expect(buildRecordPayload({ uuid: 'old', extra: 1, anotacao: 'a' }, { anotacao: 'b' }, 'u-9'))
      .toEqual({ uuid: 'u-9', extra: 1, anotacao: 'b' });
    expect(buildRecordPayload({ telefone: '11' }, { anotacao: 'b' })).toEqual({ telefone: '11', anotacao: 'b' });
  });
});
