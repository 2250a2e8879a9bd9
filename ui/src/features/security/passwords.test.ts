import { describe, expect, it } from "vitest";
import { kOwnerMismatch, kUserMismatch, passwordMismatch } from "./passwords";

describe("passwordMismatch", () => {
  const cases = [
    { what: "both typed twice alike", p: { user: "u1", userAgain: "u1", owner: "O1", ownerAgain: "O1" }, want: null },
    { what: "only a user password", p: { user: "u1", userAgain: "u1", owner: "", ownerAgain: "" }, want: null },
    { what: "all empty (the back end refuses)", p: { user: "", userAgain: "", owner: "", ownerAgain: "" }, want: null },
    { what: "a typo in the user password", p: { user: "u1", userAgain: "u2", owner: "O1", ownerAgain: "O1" }, want: kUserMismatch },
    { what: "the user password not repeated", p: { user: "u1", userAgain: "", owner: "", ownerAgain: "" }, want: kUserMismatch },
    { what: "case matters", p: { user: "u1", userAgain: "U1", owner: "", ownerAgain: "" }, want: kUserMismatch },
    { what: "a typo in the owner password", p: { user: "u1", userAgain: "u1", owner: "O1", ownerAgain: "O2" }, want: kOwnerMismatch },
    { what: "only the owner repeat typed", p: { user: "", userAgain: "", owner: "", ownerAgain: "O1" }, want: kOwnerMismatch },
  ];
  for (const { what, p, want } of cases) it(what, () => expect(passwordMismatch(p)).toBe(want));
});
