import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetSettings } from '../services/settings';

afterEach(() => {
  if (typeof document !== 'undefined') cleanup();
  if (typeof localStorage !== 'undefined') localStorage.clear();
  // Each test starts as a new page load does, with no settings read.
  resetSettings();
});

// A machine busy with other builds draws slowly; waiting is not what these tests measure.
configure({ asyncUtilTimeout: 5000 });
