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

// The layers of src: bridge/ alone touches the core; services/ and calls/
// talk to it and own the flows; stores/ hold state; screens/, components/
// and hooks/ render and reach the core through services or the hooks that
// wrap them; lib/ is pure. An import across them fails the lint.
const bridgeMessage = 'Only services/ and calls/ reach the core: go through a service or a hook that wraps one.';
const layerZones = [
  {
    target: ['./src/screens', './src/components', './src/hooks', './src/stores', './src/lib'],
    from: './src/bridge/core.ts',
    message: bridgeMessage,
  },
  {
    target: './src/stores',
    from: ['./src/services', './src/screens', './src/components', './src/hooks', './src/calls'],
    message: 'A store holds state: the services and the call flows fill it; it never reaches up into them or the views.',
  },
  {
    target: ['./src/services', './src/calls', './src/stores', './src/lib', './src/bridge', './src/hooks', './src/components'],
    from: './src/screens',
    message: 'Screens are rendered by the app and the layouts only; nothing below them imports one.',
  },
  {
    target: './src/lib',
    from: ['./src/services', './src/calls', './src/stores', './src/components', './src/hooks'],
    message: 'lib/ holds pure functions: it imports nothing but lib/ and the generated types.',
  },
  {
    target: './src/bridge',
    from: ['./src/services', './src/calls', './src/stores', './src/components', './src/hooks'],
    message: 'The bridge sits below every other layer.',
  },
];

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
    },
  },
);
