// The Google Drive tab before a session is saved: the build cannot sign in,
// or the button that signs in through the browser.
import { kCloudNotConfigured } from "./cloudText";
import type { CloudSignIn } from "./useCloudSignIn";

export function DriveUnavailable({ onOpenSettings }: { onOpenSettings?: () => void }) {
  return (
    <div className="space-y-3">
      <p>{kCloudNotConfigured}</p>
      <p className="text-slate-500">Files in the local watch folders can still be opened from the Local folders tab.</p>
      {onOpenSettings ? (
        <button type="button" className="rounded border px-3 py-1.5" onClick={onOpenSettings}>
          Open Settings
        </button>
      ) : null}
    </div>
  );
}

export function DriveSignIn({ auth }: { auth: CloudSignIn }) {
  const { oauth, signingIn, signInError } = auth;
  return (
    <div className="space-y-3">
      <p>Sign in with Google Drive to browse, edit, and save PDFs online.</p>
      {!oauth?.google_has_secret && !oauth?.google_builtin_ready ? (
        <p className="rounded bg-amber-50 px-3 py-2 text-amber-800">
          This build is missing the embedded Google client secret. Contact support or add the secret in Settings →
          Cloud sign-in.
        </p>
      ) : null}
      {signInError ? (
        <p role="alert" className="whitespace-pre-wrap rounded border border-red-200 bg-red-50 px-3 py-2 text-red-700">
          {signInError}
        </p>
      ) : null}
      <button
        type="button"
        disabled={signingIn}
        onClick={() => void auth.signIn()}
        className="rounded bg-blue-600 px-4 py-2 font-medium text-white disabled:opacity-60"
      >
        {signingIn ? "Completing sign-in…" : "Sign in with Google Drive"}
      </button>
      {signingIn ? (
        <div className="space-y-1 text-slate-500">
          <p>Finish sign-in in your browser, then return here.</p>
          <p>
            Google may show an "unverified app" warning until Parvela completes OAuth verification — this is normal.
            Choose Advanced → Go to Parvela to continue.
          </p>
        </div>
      ) : null}
    </div>
  );
}
