// The folded call screen above the routed view.
export function MinimizedCallBar() {
  return null;
}
