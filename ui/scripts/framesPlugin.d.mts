import type { Plugin } from 'vite';
export function framesPlugin(): Plugin;
