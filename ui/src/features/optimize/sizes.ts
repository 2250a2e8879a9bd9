// How the Compress PDF dialog words sizes and its result.

const kMiB = 1024 * 1024;

export function formatFileSize(bytes: number): string {
  if (bytes < kMiB) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / kMiB).toFixed(2)} MB`;
}

export function compressedText(originalSize: number, optimizedSize: number): { text: string; success: boolean } {
  const saved = originalSize - optimizedSize;
  const after = formatFileSize(optimizedSize);
  if (saved > 0) {
    const percent = originalSize > 0 ? Math.round((saved / originalSize) * 100) : 0;
    return { text: `Compressed: ${formatFileSize(originalSize)} → ${after} (${percent}% smaller)`, success: true };
  }
  return { text: `Saved copy (${after}). The file was already well compressed.`, success: false };
}

// The proposed name of the compressed copy: beside the document, with
// "-compressed" before the extension.
export function compressedPath(filePath: string | null | undefined): string {
  if (!filePath) return "document-compressed.pdf";
  return `${filePath.replace(/\.pdf$/i, "")}-compressed.pdf`;
}

// "1 warning", "2 errors".
export function countText(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}
