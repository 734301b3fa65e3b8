// What a window has started: timers, listeners and the functions that end
// them, ended all at once when the window stops.
/** What was started; `stop` clears and detaches all of it, and `alive` turns false. */
export class Lifetime {
  alive = true;
  private readonly stops: Array<() => void> = [];
  add(stop: () => void): void {
    if (this.alive) this.stops.push(stop);
    else stop();
  }
  interval(fn: () => void, ms: number): void {
    const id = setInterval(fn, ms);
    this.add(() => clearInterval(id));
  }
  timeout(fn: () => void, ms: number): void {
    const id = setTimeout(fn, ms);
    this.add(() => clearTimeout(id));
  }
  on<K extends keyof WindowEventMap>(target: Window, event: K, fn: (e: WindowEventMap[K]) => void): void {
    target.addEventListener(event, fn);
    this.add(() => target.removeEventListener(event, fn));
  }
  stop(): void {
    this.alive = false;
    this.stops.splice(0).forEach((s) => s());
  }
}
