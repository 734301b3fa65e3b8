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

// The page is sorted by feature (src/features/<feature>), and inside each
// feature, as in the shared folders around them, by layer. From the bottom:
// bridge/ alone touches the core; lib/ is pure, with the sinks of toasts and
// questions that any layer may use; store/ holds state; api/ talks to the
// core; flows/ and start/ build on the api (the call flows, what runs at
// start); actions/ hold what the user can trigger from several places;
// hooks/, components/ and screens/ render, and reach the core through the
// api, flows, actions or the hooks that wrap them. An import against that
// order fails the lint.
const features = ['accounts', 'agent', 'calls', 'contacts', 'history', 'provisioning', 'recordings', 'security', 'settings', 'updates'];
const inEach = (...layers) => features.flatMap((feature) => layers.map((layer) => `./src/features/${feature}/${layer}`));
const layers = {
  bridge: ['./src/bridge'],
  lib: ['./src/lib', ...inEach('lib')],
  stores: ['./src/stores', ...inEach('store')],
  api: inEach('api'),
  flows: inEach('flows', 'start'),
  actions: ['./src/actions'],
  hooks: ['./src/hooks', ...inEach('hooks')],
  components: ['./src/components', ...inEach('components')],
  screens: ['./src/screens', ...inEach('screens')],
};
const bridgeMessage = 'Only a feature\'s api/, flows/ and start/ reach the core: go through its api or a hook that wraps it.';
const layerZones = [
  {
    target: [...layers.screens, ...layers.components, ...layers.hooks, ...layers.stores, ...layers.lib, ...layers.actions],
    from: './src/bridge/core.ts',
    message: bridgeMessage,
  },
  {
    target: layers.stores,
    from: [...layers.api, ...layers.screens, ...layers.components, ...layers.hooks, ...layers.flows, ...layers.actions],
    message: 'A store holds state: the api and the flows fill it; it never reaches up into them or the views.',
  },
  {
    target: layers.api,
    from: [...layers.flows, ...layers.actions],
    message: 'The flows build on the api: an api module never imports a flow, a start or an action.',
  },
  {
    target: layers.flows,
    from: [...layers.components, ...layers.hooks, ...layers.actions],
    message: 'The flows sit below the views: a toast or a question goes through lib/ (toast, failureToast, dialogs).',
  },
  {
    target: layers.actions,
    from: [...layers.components, ...layers.hooks],
    message: 'The actions sit below the views that trigger them.',
  },
  {
    target: layers.components,
    from: layers.flows,
    message: 'A component renders what the stores hold and runs what actions/ offers; it never imports a flow.',
  },
  {
    target: [...layers.api, ...layers.flows, ...layers.stores, ...layers.lib, ...layers.bridge, ...layers.hooks, ...layers.components, ...layers.actions],
    from: layers.screens,
    message: 'Screens are rendered by the app, the layouts and other screens only; nothing below them imports one.',
  },
  {
    target: layers.lib,
    from: [...layers.api, ...layers.flows, ...layers.stores, ...layers.components, ...layers.hooks, ...layers.actions],
    message: 'lib/ holds pure functions: it imports nothing but lib/ and the generated types.',
  },
  {
    target: layers.bridge,
    from: [...layers.api, ...layers.flows, ...layers.stores, ...layers.components, ...layers.hooks, ...layers.actions],
    message: 'The bridge sits below every other layer.',
  },
];

// One feature uses another through that feature's index.ts, or reads its
// store; nothing else inside it (as bulletproof-react's features do). A
// store holds state only, so reading it pulls nothing of its feature along:
// the calls and the accounts read each other's stores, and an index of each
// would otherwise make them a circle.
const featureZones = features.map((feature) => ({
  target: `./src/features/${feature}`,
  from: './src/features',
  except: [`./${feature}`, ...features.filter((other) => other !== feature).flatMap((other) => [`./${other}/index.ts`, `./${other}/store`])],
  message: 'Another feature is used through its index.ts (or its store): export what is needed there.',
}));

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
      'import/no-restricted-paths': ['error', { zones: [...layerZones, ...featureZones], basePath: import.meta.dirname }],
      'import/no-cycle': ['error', { ignoreExternal: true }],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'no-restricted-imports': ['error', storeMaker],
    },
  },
  {
    files: ['src/screens/**', 'src/components/**', 'src/hooks/**', 'src/features/*/screens/**', 'src/features/*/components/**', 'src/features/*/hooks/**'],
    ignores: ['src/**/*.test.{ts,tsx}'],
    rules: { 'no-restricted-syntax': [...noMarkupInjection, ...storeWrites] },
  },
  {
    files: ['src/stores/createStore.ts'],
    rules: { 'no-restricted-imports': 'off' },
  },
);
