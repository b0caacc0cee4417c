// Marks of the page's start-up phases on the performance timeline, so a measured run in any
// web view can read how long each phase took from the same page.
export const PAGE_MARKS = {
  moduleEvaluated: 'vyn:module-evaluated',
  restoreDone: 'vyn:restore-done',
  firstDraw: 'vyn:first-draw',
} as const;

export function markOnce(name: string): void {
  if (typeof performance === 'undefined' || performance.getEntriesByName(name, 'mark').length > 0) return;
  performance.mark(name);
}
