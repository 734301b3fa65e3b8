// The command menu measures and scrolls its list; jsdom has neither, so
// the files that draw it give it stand-ins that do nothing.
export function standInForMeasuring(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  Element.prototype.scrollIntoView ??= () => undefined;
}
