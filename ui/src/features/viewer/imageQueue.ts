// The order page images are fetched in: the page being read first, then its
// neighbours, then thumbnails. A thumbnail starts only while no page of the
// main view is on its way, and only a few at a time, so that the browser's
// few connections to the back end are never all taken by thumbnails when the
// reader turns a page.

// One more than the back end's thumbnail threads, so that none of them waits
// for the next request to arrive; few enough to leave the browser's
// connections free for the main view.
const kThumbnailsAtOnce = 3;

let mainLoads = 0;
let thumbnailsRunning = 0;
const waiting: Array<() => void> = [];

function pump() {
  while (mainLoads === 0 && thumbnailsRunning < kThumbnailsAtOnce && waiting.length > 0) {
    thumbnailsRunning++;
    waiting.shift()?.();
  }
}

// Marks a load of the main view (the page on view or a neighbour) until
// `load` settles; thumbnails wait for it.
export function mainViewLoad<T>(load: Promise<T>): Promise<T> {
  mainLoads++;
  const done = () => {
    mainLoads--;
    pump();
  };
  load.then(done, done);
  return load;
}

// Waits for a thumbnail's turn, then runs `load`; the turn ends when it
// settles. The function given back withdraws a thumbnail that is no longer
// wanted (its row scrolled away) before its turn came.
export function thumbnailLoad(load: () => Promise<unknown>): () => void {
  let withdrawn = false;
  const start = () => {
    const finish = () => {
      thumbnailsRunning--;
      pump();
    };
    if (withdrawn) return finish();
    load().then(finish, finish);
  };
  waiting.push(start);
  pump();
  return () => {
    withdrawn = true;
    const at = waiting.indexOf(start);
    if (at >= 0) waiting.splice(at, 1);
  };
}

// Loads and decodes an image, so that it can be shown without a blank
// frame; rejects when it cannot be loaded.
export function decodedImage(url: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.src = url;
  return img.decode().then(() => img);
}

// The first page of a document just shown, asked for as soon as the back end
// has answered its summary rather than once the viewer has been laid out;
// the viewer's next page load takes it when it is of the same page. A change
// to the document meanwhile drops it.
export interface PageAhead<Info> {
  image: Promise<HTMLImageElement>;
  info: Promise<Info>;
}
let ahead: { tab: string; page: number; dpi: number; load: PageAhead<unknown> } | null = null;

export function loadPageAhead<Info>(url: string, tab: string, page: number, dpi: number, info: Promise<Info>) {
  const image = decodedImage(url);
  // Unwanted, they must not be reported as failures.
  image.catch(() => undefined);
  info.catch(() => undefined);
  ahead = { tab, page, dpi, load: { image, info } };
}

// The page asked for ahead, if it is this one; either way it is used at most
// once, by the first load after it was asked for.
export function takePageAhead<Info>(tab: string, page: number, dpi: number): PageAhead<Info> | null {
  const taken = ahead;
  ahead = null;
  if (!taken || taken.tab !== tab || taken.page !== page || taken.dpi !== dpi) return null;
  return taken.load as PageAhead<Info>;
}

export function dropPageAhead() {
  ahead = null;
}
