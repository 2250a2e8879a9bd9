// The window's own dialogs (which one shows, the palette, the update and AI
// windows) and the questions a flow can wait on: a password, what to do
// with unsaved changes, and whether to save over a file another program
// changed.
import { createPortal } from "react-dom";
import { ChangedFilePrompt, PasswordPrompt, UnsavedChangesPrompt, type UnsavedChoice } from "../../components/Prompts";
import type { UnsavedTabInfo, UpdateRecord } from "../../ipc/types";
import type { ChangedFileChoice } from "../../lib/format";
import { createStore } from "../../lib/store";
import { BridgeFileDialogHost } from "../file-dialog/BridgeFileDialogHost";

export type WindowDialog = "organize" | "encrypt" | "metadata" | "bookmarks" | "find";

interface PasswordRequest {
  message: string;
  resolve: (password: string | null) => void;
}
interface UnsavedRequest {
  tabs: UnsavedTabInfo[];
  resolve: (choice: UnsavedChoice) => void;
}
interface ChangedFileRequest {
  message: string;
  resolve: (choice: ChangedFileChoice) => void;
}

export interface DialogState {
  dialog: WindowDialog | null;
  paletteOpen: boolean;
  updateOpen: boolean;
  aiOpen: boolean;
  // An update found at start-up, shown when the update dialog opens.
  preloadedUpdate: UpdateRecord | null;
  passwordRequest: PasswordRequest | null;
  unsavedRequest: UnsavedRequest | null;
  changedFileRequest: ChangedFileRequest | null;
}

type DialogAction =
  | { type: "dialog"; dialog: WindowDialog | null }
  | { type: "palette"; open: boolean }
  | { type: "update"; open: boolean }
  | { type: "ai"; open: boolean }
  | { type: "preloaded"; update: UpdateRecord }
  | { type: "password"; request: PasswordRequest | null }
  | { type: "unsaved"; request: UnsavedRequest | null }
  | { type: "changedFile"; request: ChangedFileRequest | null };

function reduce(s: DialogState, a: DialogAction): DialogState {
  switch (a.type) {
    case "dialog":
      return { ...s, dialog: a.dialog };
    case "palette":
      return { ...s, paletteOpen: a.open };
    case "update":
      return { ...s, updateOpen: a.open };
    case "ai":
      return { ...s, aiOpen: a.open };
    case "preloaded":
      return { ...s, preloadedUpdate: a.update };
    case "password":
      return { ...s, passwordRequest: a.request };
    case "unsaved":
      return { ...s, unsavedRequest: a.request };
    case "changedFile":
      return { ...s, changedFileRequest: a.request };
  }
}

const initial = (): DialogState => ({
  dialog: null,
  paletteOpen: false,
  updateOpen: false,
  aiOpen: false,
  preloadedUpdate: null,
  passwordRequest: null,
  unsavedRequest: null,
  changedFileRequest: null,
});

const store = createStore("dialogs", reduce, initial, (dispatch) => ({
  show: (dialog: WindowDialog | null) => dispatch({ type: "dialog", dialog }),
  setPaletteOpen: (open: boolean) => dispatch({ type: "palette", open }),
  setUpdateOpen: (open: boolean) => dispatch({ type: "update", open }),
  setAiOpen: (open: boolean) => dispatch({ type: "ai", open }),
  setPreloadedUpdate: (update: UpdateRecord) => dispatch({ type: "preloaded", update }),
  askPassword: (message: string) =>
    new Promise<string | null>((resolve) => dispatch({ type: "password", request: { message, resolve } })),
  askUnsaved: (tabs: UnsavedTabInfo[]) =>
    new Promise<UnsavedChoice>((resolve) => dispatch({ type: "unsaved", request: { tabs, resolve } })),
  askChangedFile: (message: string) =>
    new Promise<ChangedFileChoice>((resolve) => dispatch({ type: "changedFile", request: { message, resolve } })),
}));

export const DialogStoreProvider = store.Provider;
export const useDialogs = store.useStore;

// The file dialog the bridge asks for, and the pending question if any.
// They are asked from inside other dialogs (Decrypt asks for a password, a
// Browse button for a file), so they go to the end of the page, where they
// are drawn over every dialog and are the one Escape closes.
export function PromptHost() {
  const { state, dispatch } = useDialogs();
  const { passwordRequest, unsavedRequest, changedFileRequest } = state;
  return createPortal(
    <>
      <BridgeFileDialogHost />
      {passwordRequest ? (
        <PasswordPrompt
          message={passwordRequest.message}
          onSubmit={(password) => {
            dispatch({ type: "password", request: null });
            passwordRequest.resolve(password);
          }}
          onCancel={() => {
            dispatch({ type: "password", request: null });
            passwordRequest.resolve(null);
          }}
        />
      ) : null}
      {unsavedRequest ? (
        <UnsavedChangesPrompt
          tabs={unsavedRequest.tabs}
          onChoose={(choice) => {
            dispatch({ type: "unsaved", request: null });
            unsavedRequest.resolve(choice);
          }}
        />
      ) : null}
      {changedFileRequest ? (
        <ChangedFilePrompt
          message={changedFileRequest.message}
          onChoose={(choice) => {
            dispatch({ type: "changedFile", request: null });
            changedFileRequest.resolve(choice);
          }}
        />
      ) : null}
    </>,
    document.body,
  );
}
