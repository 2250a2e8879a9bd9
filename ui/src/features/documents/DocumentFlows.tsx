// The document flows of the window (opening, saving, tabs, closing,
// quitting, undo), made once and shared with whoever starts them.
import type { ReactNode } from "react";
import { createShared } from "../../lib/store";
import { useComparison } from "../compare/CompareProvider";
import { useHistory } from "./useHistory";
import { useOpening } from "./useOpening";
import { useSaving } from "./useSaving";
import { useSummary } from "./useSummary";
import { useTabs } from "./useTabs";

function useFlows() {
  const summary = useSummary();
  const opening = useOpening(summary);
  const saving = useSaving(summary);
  const tabs = useTabs({ ...summary, saveAndWait: saving.saveAndWait, closeCompare: useComparison().closeIfOpen });
  const history = useHistory(summary);
  return { ...summary, ...opening, ...saving, ...tabs, ...history };
}

export type DocumentFlows = ReturnType<typeof useFlows>;

const shared = createShared<DocumentFlows>("the document flows");
export const useDocumentFlows = shared.useShared;

export function DocumentFlowsProvider({ children }: { children: ReactNode }) {
  return <shared.Provider value={useFlows()}>{children}</shared.Provider>;
}
