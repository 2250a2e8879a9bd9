// The check the encryption dialog makes before it writes anything: each
// password is typed twice, and a file protected by a mistyped password
// would lock its owner out.

export interface TypedPasswords {
  user: string;
  userAgain: string;
  owner: string;
  ownerAgain: string;
}

export const kUserMismatch = "The user passwords do not match. Type the same password in both fields.";
export const kOwnerMismatch = "The owner passwords do not match. Type the same password in both fields.";

// Why the typed passwords cannot be used, or null when they can. Empty
// fields are left to the back end, which says what it needs.
export function passwordMismatch(p: TypedPasswords): string | null {
  if (p.user !== p.userAgain) return kUserMismatch;
  if (p.owner !== p.ownerAgain) return kOwnerMismatch;
  return null;
}
