import { describe, expect, it } from "vitest";
import { signedFileName } from "./SignAndSendDialog";

describe("signedFileName", () => {
  it.each([
    ["C:\\docs\\Contract.pdf", "Contract (Signed).pdf"],
    ["/home/a/Offer.PDF", "Offer (Signed).pdf"],
    ["/home/a/notes.pdf.bak", "notes.pdf.bak (Signed).pdf"],
    [null, "Document (Signed).pdf"],
  ])("%s", (path, expected) => {
    expect(signedFileName(path)).toBe(expected);
  });
});
