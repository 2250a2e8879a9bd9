// Fitting the ribbon's groups to the width of the window. A group is shown
// in full (large buttons with their captions), compact (small icons, the
// captions kept as tooltips) or folded into one button that opens its
// buttons as a menu. Of the ways that fit, the row shows the one that folds
// the fewest groups into menus, then hides the captions of the fewest
// buttons, and, between equals, keeps the groups on the left (the common
// work) in full longest.
import { useLayoutEffect, useRef, useState } from "react";

export type Fold = "full" | "compact" | "menu";
const kFolds: readonly Fold[] = ["full", "compact", "menu"];

// Each group's width at each fold, as measured; a fold not measured yet is
// missing.
export type GroupWidths = Partial<Record<Fold, number>>;

// The best folds for groups of these widths, holding `buttons` buttons
// each, in `available` pixels; a group that is not `foldable` (one of form
// controls) stays in full. Nothing fits: every foldable group as a menu,
// and the row scrolls.
export function chooseFolds(widths: GroupWidths[], buttons: number[], foldable: boolean[], available: number): Fold[] {
  const n = widths.length;
  const options = widths.map((w, i) => (foldable[i] ? kFolds.filter((f) => w[f] !== undefined) : (["full"] as Fold[])));
  let best: Fold[] | null = null;
  let bestScore: number[] = [];
  const folds: Fold[] = new Array(n).fill("full");
  // Fewer menus, then fewer buttons without their captions, then the fold
  // of each group from the left, smaller first.
  const score = () => [
    folds.filter((f) => f === "menu").length,
    folds.reduce((sum, f, i) => sum + (f === "full" ? 0 : buttons[i]), 0),
    ...folds.map((f) => kFolds.indexOf(f)),
  ];
  const better = (a: number[], b: number[]) => {
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i] < b[i];
    return false;
  };
  const visit = (i: number, used: number) => {
    if (used > available + 0.5) return;
    if (i === n) {
      const s = score();
      if (!best || better(s, bestScore)) {
        best = [...folds];
        bestScore = s;
      }
      return;
    }
    for (const f of options[i]) {
      folds[i] = f;
      visit(i + 1, used + (widths[i][f] ?? 0));
    }
    folds[i] = "full";
  };
  visit(0, 0);
  return best ?? widths.map((_, i) => (foldable[i] ? "menu" : "full"));
}

// What the row shows now: a pass that measures every foldable group at one
// fold, or, once the widths needed are known, the folds chosen. A fold is
// measured only when the folds before it, on every group, do not fit.
export function planFolds(
  ids: string[],
  buttons: number[],
  foldable: boolean[],
  known: (id: string) => GroupWidths | undefined,
  available: number,
): { folds: Fold[]; measuring: boolean } {
  const widths = ids.map((id) => known(id) ?? {});
  for (const pass of kFolds) {
    const folds = ids.map((_, i) => (foldable[i] ? pass : "full"));
    if (folds.some((f, i) => widths[i][f] === undefined)) return { folds, measuring: true };
    if (folds.reduce((sum, f, i) => sum + (widths[i][f] ?? 0), 0) <= available + 0.5) {
      // Every group full is the best fit there is: no search is needed.
      if (pass === "full") return { folds, measuring: false };
      break;
    }
  }
  return { folds: chooseFolds(widths, buttons, foldable, available), measuring: false };
}

// The folds of the groups in `row`, whose children are the groups named by
// `ids` in order (each with a data-fold attribute), of `buttons` buttons. Widths are measured in
// the row itself, before the browser paints, so no pass is ever seen; they
// are kept, so a tab seen before fits at once.
export function useRibbonFit(row: HTMLElement | null, ids: string[], buttons: number[], foldable: boolean[]): Fold[] {
  const widths = useRef(new Map<string, GroupWidths>());
  const remeasured = useRef(new Set<string>());
  const [available, setAvailable] = useState(0);
  const [, setMeasured] = useState(0);
  const plan = available > 0 ? planFolds(ids, buttons, foldable, (id) => widths.current.get(id), available) : null;

  useLayoutEffect(() => {
    if (!row) return;
    const measure = () => {
      const style = getComputedStyle(row);
      setAvailable(row.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(row);
    return () => observer.disconnect();
  }, [row]);

  useLayoutEffect(() => {
    if (!row || !plan) return;
    let added = false;
    row.querySelectorAll<HTMLElement>(":scope > [data-fold]").forEach((el, i) => {
      const id = ids[i];
      const fold = el.dataset.fold as Fold;
      if (id === undefined) return;
      const entry = widths.current.get(id) ?? {};
      if (entry[fold] !== undefined) return;
      entry[fold] = el.getBoundingClientRect().width;
      widths.current.set(id, entry);
      added = true;
    });
    if (added && plan.measuring) setMeasured((n) => n + 1);
    // Folds chosen to fit that do not: widths measured before no longer
    // hold (a font that came late, say). They are measured once more.
    const key = `${available}|${ids.join("|")}`;
    const expected = plan.folds.reduce((sum, f, i) => sum + (widths.current.get(ids[i])?.[f] ?? 0), 0);
    if (!plan.measuring && expected <= available && row.scrollWidth > row.clientWidth + 1 && !remeasured.current.has(key)) {
      remeasured.current.add(key);
      for (const id of ids) widths.current.delete(id);
      setMeasured((n) => n + 1);
    }
  });
  return plan?.folds ?? ids.map(() => "full");
}
