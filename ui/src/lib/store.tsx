// A feature keeps its state in one small store: a reducer behind a React
// context. Handlers made by an earlier render read the state of the moment
// through `get`; `api` holds the store's own functions, made once.
import { createContext, useCallback, useContext, useMemo, useReducer, useRef, useState, type Dispatch, type ReactNode } from "react";

export interface Store<S, A, Api> {
  state: S;
  dispatch: Dispatch<A>;
  get: () => S;
  api: Api;
}

export function createStore<S, A, Api = Record<string, never>>(
  name: string,
  reducer: (state: S, action: A) => S,
  init: () => S,
  makeApi: (dispatch: Dispatch<A>, get: () => S) => Api = () => ({}) as Api,
) {
  const Context = createContext<Store<S, A, Api> | null>(null);

  function Provider({ children }: { children: ReactNode }) {
    const [state, dispatch] = useReducer(reducer, undefined, init);
    const latest = useRef(state);
    latest.current = state;
    const get = useCallback(() => latest.current, []);
    const [api] = useState(() => makeApi(dispatch, get));
    const value = useMemo(() => ({ state, dispatch, get, api }), [state, get, api]);
    return <Context.Provider value={value}>{children}</Context.Provider>;
  }

  function useStore(): Store<S, A, Api> {
    const store = useContext(Context);
    if (!store) throw new Error(`${name} store used outside its provider`);
    return store;
  }

  return { Provider, useStore };
}

// A provider that shares what a hook returns, the hook running once.
export function createShared<T>(name: string) {
  const Context = createContext<T | null>(null);
  function useShared(): T {
    const value = useContext(Context);
    if (value === null) throw new Error(`${name} used outside its provider`);
    return value;
  }
  return { Provider: Context.Provider, useShared };
}
