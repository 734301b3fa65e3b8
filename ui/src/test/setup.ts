import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  if (typeof document !== 'undefined') cleanup();
  if (typeof localStorage !== 'undefined') localStorage.clear();
});

// A machine busy with other builds draws slowly; waiting is not what these tests measure.
configure({ asyncUtilTimeout: 5000 });
