// A quiet update check shortly after start-up: a new version is announced
// and waits for the update dialog.
import { useEffect } from "react";
import * as ipc from "../../ipc/client";
import { useToast } from "../toasts/toastStore";
import { useDialogs } from "./dialogStore";

const kUpdateCheckDelayMs = 2000;

export function useUpdateCheck() {
  const toast = useToast();
  const { setPreloadedUpdate } = useDialogs().api;
  useEffect(() => {
    let alive = true;
    const updateTimer = window.setTimeout(() => {
      ipc
        .checkForUpdate()
        .then((r) => {
          if (!alive || !r.available) return;
          setPreloadedUpdate(r);
          toast(`Parvela ${r.version} is available`, "info");
        })
        .catch((e) => console.error("[OTA] Update check failed:", e));
    }, kUpdateCheckDelayMs);
    return () => {
      alive = false;
      window.clearTimeout(updateTimer);
    };
  }, [setPreloadedUpdate, toast]);
}
