// A part of the page made the first time it is asked for (its code is
// fetched then); every later ask gets the same one.
export function once<T>(make: () => Promise<T>): () => Promise<T> {
  let made: Promise<T> | null = null;
  return () => (made ??= make());
}
