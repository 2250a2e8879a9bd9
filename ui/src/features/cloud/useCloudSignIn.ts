// The cloud dialog's sign-in: whether this build can reach Google Drive,
// whether a session is saved, and signing in through the browser or out.
import { useCallback, useEffect, useState } from "react";
import {
  cloudAuthLogin,
  cloudAuthLogout,
  getCloudAuthStatus,
  getCloudOAuthInfo,
  type CloudAuthStatus,
  type CloudOAuthInfo,
} from "../../ipc/cloud";
import { errorText } from "./cloudText";

type ToastKind = "info" | "success" | "error";

// How often the status is asked for while the browser holds the sign-in.
const kPollMs = 1500;

export function useCloudSignIn(onToast: (text: string, kind: ToastKind) => void, onSignedIn: () => void) {
  const [status, setStatus] = useState<CloudAuthStatus | null>(null);
  const [oauth, setOauth] = useState<CloudOAuthInfo | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [signInError, setSignInError] = useState("");
  const connected = !!status?.google_connected;

  const refresh = useCallback(() => {
    getCloudAuthStatus()
      .then(setStatus)
      .catch(() => undefined);
    getCloudOAuthInfo()
      .then(setOauth)
      .catch(() => undefined);
  }, []);
  useEffect(refresh, [refresh]);

  const signedIn = useCallback(
    (next: CloudAuthStatus) => {
      setStatus(next);
      setSignInError("");
      onSignedIn();
      onToast("Signed in to Google Drive.", "success");
    },
    [onToast, onSignedIn],
  );

  // The status is polled beside the login call: the browser may finish the
  // sign-in before the call answers.
  const signIn = async () => {
    setSigningIn(true);
    setSignInError("");
    onToast("Opening browser for sign-in…", "info");
    let polling = true;
    const poll = window.setInterval(() => {
      getCloudAuthStatus()
        .then((s) => {
          if (polling && s.google_connected) {
            polling = false;
            window.clearInterval(poll);
            setSigningIn(false);
            signedIn(s);
          }
        })
        .catch(() => undefined);
    }, kPollMs);
    try {
      const result = await cloudAuthLogin("google");
      setStatus(result);
      if (result.google_connected) {
        signedIn(result);
      } else {
        const text = "Sign-in completed but no session was saved. Try again.";
        setSignInError(text);
        onToast(text, "error");
      }
    } catch (e) {
      const text = errorText(e);
      setSignInError(text);
      onToast(text, "error");
    } finally {
      polling = false;
      window.clearInterval(poll);
      setSigningIn(false);
    }
  };

  // `forget` drops what the dialog lists of the Drive once signed out.
  const signOut = async (forget: () => void) => {
    try {
      await cloudAuthLogout("google");
      refresh();
      forget();
      onToast("Signed out of Google Drive.", "info");
    } catch (e) {
      onToast(errorText(e), "error");
    }
  };

  const available = !!status && status.google_configured;
  return { status, oauth, connected, available, signingIn, signInError, signIn, signOut };
}

export type CloudSignIn = ReturnType<typeof useCloudSignIn>;
