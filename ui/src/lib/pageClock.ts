// The time since the page began to load, for the analytics of a cold start.
const pageStartedAt = typeof performance !== 'undefined' ? performance.now() : 0;

export const msSincePageStart = () => Math.round((typeof performance !== 'undefined' ? performance.now() : 0) - pageStartedAt);
