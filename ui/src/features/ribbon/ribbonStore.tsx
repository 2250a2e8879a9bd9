// Whether the ribbon's button row is folded away; kept between runs.
import { readRibbonCollapsed, writeRibbonCollapsed } from "../../lib/recent";
import { createStore } from "../../lib/store";

type RibbonAction = { type: "collapsed"; collapsed: boolean };

const reduce = (_: { collapsed: boolean }, a: RibbonAction) => ({ collapsed: a.collapsed });

const store = createStore("ribbon", reduce, () => ({ collapsed: readRibbonCollapsed() }), (dispatch, get) => ({
  toggleCollapsed: () => {
    const collapsed = !get().collapsed;
    writeRibbonCollapsed(collapsed);
    dispatch({ type: "collapsed", collapsed });
  },
}));

export const RibbonStoreProvider = store.Provider;
export const useRibbonStore = store.useStore;
