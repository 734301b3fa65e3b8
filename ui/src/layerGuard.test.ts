// @vitest-environment node
// The layer guard: the lint refuses an import across the layers of src, one
// into another feature's inside, and an import cycle, and knip refuses a
// module that nothing imports.
import { ESLint } from 'eslint';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

// The interface's type check carries no Node types: the few calls used are named here.
interface NodeParts {
  mkdtempSync(prefix: string): string;
  rmSync(path: string, options: { recursive: boolean; force: boolean }): void;
  writeFileSync(path: string, text: string): void;
  mkdirSync(path: string, options: { recursive: boolean }): void;
  cpSync(from: string, to: string, options: { recursive: boolean }): void;
  symlinkSync(target: string, path: string): void;
  tmpdir(): string;
  execFile(
    file: string,
    args: string[],
    options: { cwd: string },
    done: (error: { code?: number | string } | null, stdout: string) => void,
  ): void;
}
const node: NodeParts = {
  ...((await import('node:fs' as string)) as NodeParts),
  ...((await import('node:os' as string)) as NodeParts),
  ...((await import('node:child_process' as string)) as NodeParts),
};
const { mkdtempSync, rmSync, writeFileSync, mkdirSync, cpSync, symlinkSync, tmpdir, execFile } = node;
const nodeBinary = (globalThis as unknown as { process: { execPath: string } }).process.execPath;

// The import rules read the files they resolve, so each snippet is written
// where it claims to live: in a copy of the interface's sources outside the
// source tree, where a run that is killed leaves its snippets behind for
// nobody (the lint, the type check and the build of the real tree never see them).
const ui = decodeURIComponent(new URL('..', import.meta.url).pathname).replace(/\/$/, '');
const root = mkdtempSync(`${tmpdir()}/orlentic-layer-guard-`);
for (const part of ['src', 'scripts', 'eslint.config.js', 'knip.json', 'package.json', 'tsconfig.json', 'vite.config.ts', 'index.html'])
  cpSync(`${ui}/${part}`, `${root}/${part}`, { recursive: true });
symlinkSync(`${ui}/node_modules`, `${root}/node_modules`);
const eslint = new ESLint({ cwd: root });

let scratch: string[] = [];
afterEach(() => {
  for (const path of scratch) rmSync(path, { recursive: true, force: true });
  scratch = [];
});
afterAll(() => rmSync(root, { recursive: true, force: true }));

async function rulesBroken(code: string, file: string): Promise<string[]> {
  const path = `${root}/${file}`;
  mkdirSync(path.slice(0, path.lastIndexOf('/')), { recursive: true });
  writeFileSync(path, code);
  scratch.push(path);
  const [result] = await eslint.lintFiles([path]);
  return result.messages.filter((m) => m.severity === 2).map((m) => m.ruleId ?? m.message);
}

// Loading the configuration, the TypeScript parser and the resolver takes a while.
beforeAll(() => eslint.lintText('export {};', { filePath: `${root}/src/lib/guardWarmUp.ts` }), 120_000);
function scratchFiles(files: Record<string, string>): string {
  const dir = mkdtempSync(`${root}/src/lib/guard-`);
  scratch.push(dir);
  for (const [name, text] of Object.entries(files)) writeFileSync(`${dir}/${name}`, text);
  return dir;
}

describe('layer guard', () => {
  it.each([
    ['a screen that imports the bridge', 'src/features/contacts/screens/GuardExample.tsx', "import { invoke } from '../../../bridge/core';\nexport const f = () => invoke('sip_get_dnd');"],
    ['a component that imports the bridge', 'src/features/calls/components/GuardExample.tsx', "import { listen } from '../../../bridge/core';\nexport const f = listen;"],
    ['a store that invokes a command', 'src/features/accounts/store/guardExampleStore.ts', "import { invoke } from '../../../bridge/core';\nexport const load = () => invoke('get_accounts');"],
    ['a store that calls the api', 'src/features/accounts/store/guardExampleStore.ts', "import { accountsService } from '../api/accountsService';\nexport const load = () => accountsService.list();"],
    ['a store that reaches into the call flows', 'src/features/calls/store/guardExampleStore.ts', "import { placeCall } from '../flows/placeCall';\nexport const f = placeCall;"],
    ['an api module that imports a screen', 'src/features/contacts/api/guardExampleService.ts', "import { ContactsView } from '../screens/ContactsView';\nexport const f = ContactsView;"],
    ['a pure function that imports a store', 'src/lib/guardExample.ts', "import { useCallStore } from '../features/calls/store/callStore';\nexport const f = useCallStore;"],
    ['a call flow that takes its toasts from a component', 'src/features/calls/flows/guardExample.ts', "import { ToastHost } from '../../../components/ToastHost';\nexport const f = ToastHost;"],
    ['a call flow that runs a hook', 'src/features/calls/flows/guardExample.ts', "import { useCameraPath } from '../hooks/useCameraPath';\nexport const f = useCameraPath;"],
    ['an api module that imports a call flow', 'src/features/calls/api/guardExampleService.ts', "import { onIncomingCall } from '../flows/events';\nexport const f = onIncomingCall;"],
    ['an api module that imports an action', 'src/features/settings/api/guardExampleService.ts', "import { performAction } from '../../../actions/registry';\nexport const f = performAction;"],
    ['a component that imports a call flow', 'src/features/calls/components/GuardExample.tsx', "import { openAudioDevicePicker } from '../flows/devicePicker';\nexport const f = openAudioDevicePicker;"],
    ['an action that imports a component', 'src/actions/guardExample.ts', "import { DndButton } from '../components/layout/buttons';\nexport const f = DndButton;"],
  ])('refuses %s', { timeout: 120_000 }, async (_name, file, code) => {
    expect(await rulesBroken(code, file)).toContain('import/no-restricted-paths');
  });

  it.each([
    ['its setState', 'src/features/agent/screens/GuardExample.tsx', "import { useAgentStore } from '../store/agentStore';\nexport const f = () => useAgentStore.setState({ activeFila: null });"],
    ['one of its own functions', 'src/features/calls/screens/GuardExample.tsx', "import { useCallStore } from '../store/callStore';\nexport const f = () => useCallStore.getState().clearAccountRegistration('a');"],
    ['from a component', 'src/components/GuardExample.tsx', "import { useCallStore } from '../features/calls/store/callStore';\nexport const f = () => useCallStore.getState().setDnd(true);"],
    ['from a hook', 'src/features/updates/hooks/useGuardExample.ts', "import { useCriticalUpdateStore } from '../store/criticalUpdateStore';\nexport const f = () => useCriticalUpdateStore.setState({ info: null });"],
  ])('refuses a view that writes a store through %s', { timeout: 120_000 }, async (_name, file, code) => {
    expect(await rulesBroken(code, file)).toContain('no-restricted-syntax');
  });

  it('accepts a view that reads a store through its readers and its state', async () => {
    const code =
      "import { useProvisioningStore } from '../store/provisioningStore';\n" +
      "export const f = () => useProvisioningStore.getState().isFeatureEnabled('dnd') && useProvisioningStore.getState().managed;";
    expect(await rulesBroken(code, 'src/features/provisioning/screens/GuardExample.tsx')).toEqual([]);
  });

  it('refuses a store made without the maker that registers it for the tests\' reset', async () => {
    const code = "import { create } from 'zustand';\nexport const useGuardStore = create<{ n: number }>()(() => ({ n: 0 }));";
    expect(await rulesBroken(code, 'src/features/agent/store/guardExampleStore.ts')).toContain('no-restricted-imports');
  });

  it('accepts a screen that goes through a service and imports the generated types', async () => {
    const code =
      "import type { Contact } from '../../../bridge/commands';\nimport { contactsService } from '../api/contactsService';\n" +
      'export const f = (c: Contact) => contactsService.save(c, null);';
    expect(await rulesBroken(code, 'src/features/contacts/screens/GuardExample.tsx')).toEqual([]);
  });

  it.each([
    ['a screen that reaches into another feature\'s flows', 'src/features/contacts/screens/GuardExample.tsx', "import { placeCall } from '../../calls/flows/placeCall';\nexport const f = placeCall;"],
    ['an api module that reaches into another feature\'s api', 'src/features/accounts/api/guardExample.ts', "import { register } from '../../calls/api/sipCommands';\nexport const f = register;"],
    ['a component that reaches into another feature\'s components', 'src/features/updates/components/GuardExample.tsx', "import { ChoiceRow } from '../../settings/components/controls';\nexport const f = ChoiceRow;"],
  ])('refuses %s', { timeout: 120_000 }, async (_name, file, code) => {
    expect(await rulesBroken(code, file)).toContain('import/no-restricted-paths');
  });

  it('accepts a feature that uses another through its index and reads its store', async () => {
    const code =
      "import { placeCall } from '../../calls';\nimport { useCallStore } from '../../calls/store/callStore';\n" +
      'export const f = () => useCallStore.getState().activeCall ?? placeCall;';
    expect(await rulesBroken(code, 'src/features/contacts/screens/GuardExample.tsx')).toEqual([]);
  });

  it('refuses an import cycle', async () => {
    const dir = scratchFiles({
      'a.ts': "import { b } from './b';\nexport const a = () => b();\n",
      'b.ts': "import { a } from './a';\nexport const b = () => a();\n",
    });
    const [result] = await eslint.lintFiles([`${dir}/a.ts`]);
    expect(result.messages.map((m) => m.ruleId)).toContain('import/no-cycle');
  });

  it('refuses a module that nothing imports', async () => {
    const dir = scratchFiles({ 'orphan.ts': 'export const orphan = 1;\n' });
    const knip = await new Promise<{ code: number; out: string }>((resolve) =>
      execFile(nodeBinary, ['node_modules/knip/bin/knip.js', '--no-progress'], { cwd: root }, (error, stdout) =>
        resolve({ code: error ? Number(error.code ?? 1) : 0, out: stdout }),
      ),
    );
    expect(knip.code).not.toBe(0);
    expect(knip.out).toContain(`${dir.slice(root.length + 1)}/orphan.ts`);
  }, 180_000);
});
