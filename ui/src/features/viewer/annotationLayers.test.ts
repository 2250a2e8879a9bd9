import { describe, expect, it } from "vitest";
import { annotationLayer, kPlacedImageSelectLayer, kTextBoxLayers } from "./annotationLayers";

// The lowest layer of the inputs and editors that must stay above every
// annotation: form fields and the Type Text surface.
const kInputsLayer = 25;

describe("annotation layers", () => {
  it("puts what a press picks above the text boxes and pictures, markup below them", () => {
    const cases: [string, "above" | "below" | "none"][] = [
      ["Stamp", "above"],
      ["Text", "above"],
      ["FreeText", "above"],
      ["Square", "above"],
      ["Circle", "above"],
      ["Link", "above"],
      ["Highlight", "below"],
      ["Underline", "below"],
      ["StrikeOut", "below"],
      ["Popup", "none"],
      ["Widget", "none"],
    ];
    const textTop = Math.max(...kTextBoxLayers, kPlacedImageSelectLayer);
    for (const [type, want] of cases) {
      const z = annotationLayer(type);
      if (want === "none") {
        expect(z, type).toBeNull();
        continue;
      }
      expect(z, type).not.toBeNull();
      if (want === "above") {
        expect(z!, type).toBeGreaterThan(textTop);
        expect(z!, type).toBeLessThan(kInputsLayer);
      } else {
        expect(z!, type).toBeLessThan(Math.min(...kTextBoxLayers));
      }
    }
  });
});
