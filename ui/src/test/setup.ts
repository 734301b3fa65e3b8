import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { resetPageState } from '../lib/pageState';
import { FakeCore } from './fakeCore';

// The files of a worker share one page and one copy of each module, so each
// test starts as a new page load does: no settings read, no call, no bridge,
// nothing left over in a store or a service.
afterEach(() => {
  if (typeof document !== 'undefined') {
    cleanup();
    for (const name of document.documentElement.getAttributeNames()) document.documentElement.removeAttribute(name);
    history.replaceState(null, '', '/');
    sessionStorage.clear();
    FakeCore.uninstall();
  }
  if (typeof localStorage !== 'undefined') localStorage.clear();
  vi.useRealTimers();
  resetPageState();
});

// A machine busy with other builds draws slowly; waiting is not what these tests measure.
configure({ asyncUtilTimeout: 5000 });
