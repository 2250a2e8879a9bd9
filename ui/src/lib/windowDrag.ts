// Sends the window's mouse moves and releases to `move` and `up`, so a drag
// goes on when the pointer leaves the element it began on; the answer takes
// both listeners away (an effect's clean-up).
export function listenWindowDrag(move: (e: MouseEvent) => void, up: (e: MouseEvent) => void): () => void {
  window.addEventListener("mousemove", move);
  window.addEventListener("mouseup", up);
  return () => {
    window.removeEventListener("mousemove", move);
    window.removeEventListener("mouseup", up);
  };
}
