import js from '@eslint/js';
import globals from 'globals';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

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
    plugins: { react, 'react-hooks': reactHooks },
    settings: { react: { version: '19' } },
    rules: {
      'react/no-danger': 'error',
      'react/no-danger-with-children': 'error',
      'react/jsx-key': 'error',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      'no-restricted-syntax': noMarkupInjection,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
