// Collects the toasts the page shows, in order, for flow tests.
import { afterEach, beforeEach } from 'vitest';
import { connectToastHost } from '../components/toast';

let shown: Array<{ text: string; kind: string }> = [];
let disconnect: (() => void) | null = null;

beforeEach(() => {
  shown = [];
  disconnect = connectToastHost((item) => shown.push({ text: item.message, kind: item.type }));
});

afterEach(() => disconnect?.());

export const toastTexts = () => shown;
