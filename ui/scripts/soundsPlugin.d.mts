import type { Plugin } from 'vite';
export function soundsPlugin(): Plugin;
