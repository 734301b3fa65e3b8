// The level meter's numbers, kept outside React: the smoothed levels fed by
// the engine's events, and what the meter shows of them at each step.
export class LevelHistory {
  smoothedOut = 0;
  smoothedIn = 0;
  shownOut = 0;
  shownIn = 0;

  /** One `sip:audio_level` sample, 0..255 each way. */
  feed(outgoing: number, incoming: number): void {
    this.smoothedOut = 0.55 * this.smoothedOut + 0.45 * (outgoing / 255);
    this.smoothedIn = 0.55 * this.smoothedIn + 0.45 * (incoming / 255);
  }

  /** Whether a step would change nothing: the meter already shows the levels it would take. */
  steady(active: boolean): boolean {
    return this.shownOut === (active ? this.smoothedOut : 0) && this.shownIn === (active ? this.smoothedIn : 0);
  }

  /** One step of the meter: it shows the current levels, or silence while the call is not active. */
  tick(active: boolean): void {
    this.shownOut = active ? this.smoothedOut : 0;
    this.shownIn = active ? this.smoothedIn : 0;
  }
}
