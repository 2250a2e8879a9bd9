// Words that belong to another operating system and have no place in what
// the window shows on Linux.
const kForeign = /Windows|\bWIA\b|TWAIN|\.dll\b|\.dylib\b|⌘|macOS|CSP\/KSP/;

// What `locator` shows: its visible text and the texts the user reads off
// its elements (tooltips, placeholders, the options of a list).
export async function shownText(locator) {
  return locator.evaluate((root) => {
    const parts = [root.innerText];
    for (const el of [root, ...root.querySelectorAll("*")]) {
      for (const name of ["title", "placeholder", "aria-label"]) if (el.hasAttribute(name)) parts.push(el.getAttribute(name));
      if (el.tagName === "OPTION") parts.push(el.textContent);
    }
    return parts.join("\n");
  });
}

// Fails naming `what` when `locator` shows a word of another system.
export async function expectLinuxWords(ctx, locator, what) {
  const text = await shownText(locator);
  const hit = kForeign.exec(text);
  ctx.check(!hit, `${what} says "${hit?.[0]}": ${text.slice(Math.max(0, (hit?.index ?? 0) - 80), (hit?.index ?? 0) + 80)}`);
  return text;
}
