// Whether this build can reach Google Drive at all: a client is set up (built
// in, from the environment or in Settings). Asked when the ribbon is shown
// and again when the window comes back to the front, after Settings may have
// changed it. Until the answer comes the ribbon shows the cloud group as
// set up.
import { useEffect, useState } from "react";
import { getCloudAuthStatus } from "../../ipc/cloud";

export function useCloudConfigured(): boolean {
  const [configured, setConfigured] = useState(true);
  useEffect(() => {
    let live = true;
    const ask = () => {
      getCloudAuthStatus()
        .then((s) => live && setConfigured(s.google_configured))
        .catch(() => undefined);
    };
    ask();
    window.addEventListener("focus", ask);
    return () => {
      live = false;
      window.removeEventListener("focus", ask);
    };
  }, []);
  return configured;
}
