import js from '@eslint/js';
import globals from 'globals';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import importPlugin from 'eslint-plugin-import';

// Outside text (display names, contacts, provisioned data, server events)
// is rendered as React text only: markup injection fails the lint.
const markupMessage = 'Render outside text through React; never as markup.';
const noMarkupInjection = [
  'error',
  ...['innerHTML', 'outerHTML'].flatMap((name) => [
    { selector: `MemberExpression[property.name='${name}']`, message: markupMessage },
    { selector: `Literal[value='${name}']`, message: markupMessage },
  ]),
  { selector: "CallExpression[callee.property.name='insertAdjacentHTML']", message: markupMessage },
  { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message: markupMessage },
  { selector: "Property[key.name='dangerouslySetInnerHTML']", message: markupMessage },
];

// The layers of src, from the bottom: bridge/ alone touches the core; lib/
// is pure, with the sinks of toasts and questions that any layer may use;
// stores/ hold state; services/ talk to the core; calls/ own the call flows
// on top of the services; actions/ hold what the user can trigger from
// several places; hooks/, components/ and screens/ render, and reach the
// core through services, flows, actions or the hooks that wrap them. An
// import against that order fails the lint.
const bridgeMessage = 'Only services/ and calls/ reach the core: go through a service or a hook that wraps one.';
const layerZones = [
  {
    target: ['./src/screens', './src/components', './src/hooks', './src/stores', './src/lib', './src/actions'],
    from: './src/bridge/core.ts',
    message: bridgeMessage,
  },
  {
    target: './src/stores',
    from: ['./src/services', './src/screens', './src/components', './src/hooks', './src/calls', './src/actions'],
    message: 'A store holds state: the services and the call flows fill it; it never reaches up into them or the views.',
  },
  {
    target: './src/services',
    from: ['./src/calls', './src/actions'],
    message: 'The call flows build on the services: a service never imports a flow or an action.',
  },
  {
    target: './src/calls',
    from: ['./src/components', './src/hooks', './src/actions'],
    message: 'The call flows sit below the views: a toast or a question goes through lib/ (toast, failureToast, dialogs).',
  },
  {
    target: './src/actions',
    from: ['./src/components', './src/hooks'],
    message: 'The actions sit below the views that trigger them.',
  },
  {
    target: './src/components',
    from: './src/calls',
    message: 'A component renders what the stores hold and runs what actions/ offers; it never imports a call flow.',
  },
  {
    target: ['./src/services', './src/calls', './src/stores', './src/lib', './src/bridge', './src/hooks', './src/components', './src/actions'],
    from: './src/screens',
    message: 'Screens are rendered by the app and the layouts only; nothing below them imports one.',
  },
  {
    target: './src/lib',
    from: ['./src/services', './src/calls', './src/stores', './src/components', './src/hooks', './src/actions'],
    message: 'lib/ holds pure functions: it imports nothing but lib/ and the generated types.',
  },
  {
    target: './src/bridge',
    from: ['./src/services', './src/calls', './src/stores', './src/components', './src/hooks', './src/actions'],
    message: 'The bridge sits below every other layer.',
  },
];

// The views read the stores; only the services and the flows write them. A
// write is a store's setState, or a call of a store's own function other
// than a reader (is…, has…, get…).
const storeWriteMessage = 'A view never writes a store: call the service or the flow that owns the change.';
const storeWrites = [
  { selector: "CallExpression[callee.property.name='setState'][callee.object.name=/Store$/]", message: storeWriteMessage },
  {
    selector:
      "CallExpression[callee.object.type='CallExpression'][callee.object.callee.property.name='getState'][callee.object.callee.object.name=/Store$/][callee.property.name=/^(?!is|has|get)/]",
    message: storeWriteMessage,
  },
];

// Every store is made through stores/createStore, which registers it for
// the tests' reset.
const storeMaker = {
  paths: [{ name: 'zustand', importNames: ['create', 'createStore'], message: 'Make a store with stores/createStore, which the tests reset.' }],
};

export default tseslint.config(
  { ignores: ['dist', 'node_modules', 'src/bridge/commands.ts'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx,js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 2022,
      globals: { ...globals.browser },
    },
    plugins: { react, 'react-hooks': reactHooks, import: importPlugin },
    settings: {
      react: { version: '19' },
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      // The cycle check follows our own modules only: reading the packages'
      // exports too made it nine tenths of the lint's time.
      'import/ignore': ['node_modules'],
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] } },
    },
    rules: {
      'react/no-danger': 'error',
      'react/no-danger-with-children': 'error',
      'react/jsx-key': 'error',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      'no-restricted-syntax': noMarkupInjection,
      // The zones are read from this file's folder, wherever the lint runs from.
      'import/no-restricted-paths': ['error', { zones: layerZones, basePath: import.meta.dirname }],
      'import/no-cycle': ['error', { ignoreExternal: true }],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'no-restricted-imports': ['error', storeMaker],
    },
  },
  {
    files: ['src/screens/**', 'src/components/**', 'src/hooks/**'],
    ignores: ['src/**/*.test.{ts,tsx}'],
    rules: { 'no-restricted-syntax': [...noMarkupInjection, ...storeWrites] },
  },
  {
    files: ['src/stores/createStore.ts'],
    rules: { 'no-restricted-imports': 'off' },
  },
);
