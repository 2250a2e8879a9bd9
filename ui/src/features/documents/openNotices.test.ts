import { describe, expect, it } from "vitest";
import type { DocInfo, TabInfo } from "../../ipc/types";
import { isAlreadyOpen, openFailedText } from "./openNotices";

const info: DocInfo = { page_count: 1, version: "1.7", title: null, author: null, file_path: "/a/x.pdf", is_encrypted: false, tab_id: "tab-2" };
const tab = (id: string): TabInfo => ({ id, title: null, file_path: null, page_count: 1, is_active: false, dirty: false });

describe("open notices", () => {
  it("names the file in a failure, keeping the back end's text whole", () => {
    expect(openFailedText("empty.pdf", "Failed to parse PDF: Invalid PDF header")).toBe(
      "Failed to open: empty.pdf — Failed to parse PDF: Invalid PDF header",
    );
    expect(openFailedText("", "No dialog")).toBe("Failed to open: No dialog");
  });

  it("takes an answer for a tab the page knew as the file being open already", () => {
    expect(isAlreadyOpen(info, [tab("tab-1"), tab("tab-2")])).toBe(true);
    expect(isAlreadyOpen(info, [tab("tab-1")])).toBe(false);
    expect(isAlreadyOpen({ ...info, tab_id: null }, [tab("tab-1")])).toBe(false);
  });
});
