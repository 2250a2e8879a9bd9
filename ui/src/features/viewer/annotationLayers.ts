// Where each annotation's overlay lies among the page's layers. What a
// user sees on top is what a press picks: a stamp, note, shape or free text
// drawn over the page's text lies above the text tools' boxes at rest and
// above unselected placed pictures, so a drag moves the annotation and a
// right-click opens its menu rather than the text's. Markup (highlight,
// underline, strike-out) belongs to the text it marks and stays below the
// boxes: pressing marked text still picks the text. The item the user
// selected, anything being dragged, the inputs and editors, the popup and
// the menus stay above every annotation.
export const kAnnotationLayer = {
  markup: 8,
  freeText: 19,
  shape: 19,
  link: 20,
  stamp: 20,
  note: 21,
  stampDragged: 50,
} as const;

// The layers of the text tools' boxes at rest (spans; lines and paragraphs:
// `TextBoxes`) and of an unselected placed picture with Select
// (`PlacedImageOverlay`): an annotation that takes presses lies above them.
export const kTextBoxLayers = [14, 15] as const;
export const kPlacedImageSelectLayer = 18;

// Shapes whose outline the viewer can trace from the rectangle alone; the
// press lands on that outline only, as the inside shows the page through.
export type TracedShape = "Square" | "Circle";

export function tracedShape(annotType: string): TracedShape | null {
  return annotType === "Square" || annotType === "Circle" ? annotType : null;
}

// The width in pixels of a traced outline's hit band, drawn inside the
// rectangle as the border itself is.
export const kShapeHitPx = 6;

// The layer of an annotation type's overlay, or null for the types that
// show none. Markup takes the pointer only when it carries a comment.
export function annotationLayer(annotType: string): number | null {
  switch (annotType) {
    case "Highlight":
    case "Underline":
    case "StrikeOut":
      return kAnnotationLayer.markup;
    case "FreeText":
      return kAnnotationLayer.freeText;
    case "Link":
      return kAnnotationLayer.link;
    case "Stamp":
      return kAnnotationLayer.stamp;
    case "Text":
      return kAnnotationLayer.note;
    default:
      return tracedShape(annotType) ? kAnnotationLayer.shape : null;
  }
}
