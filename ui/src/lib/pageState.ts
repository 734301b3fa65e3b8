// What a module of the page keeps beside its stores (a cache, a read under
// way, what it last sent the core) is put back as a new page load would by
// the reset the module registers here beside that state: the unit tests,
// whose files share one page, run every reset after each test, without a
// list that a new module could miss.
const resets = new Set<() => void>();

export function onPageReset(reset: () => void): void {
  resets.add(reset);
}

/** Runs every reset registered so far, the stores' among them. */
export function resetPageState(): void {
  for (const reset of resets) reset();
}
