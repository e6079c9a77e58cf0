// Fresh short names for the members the build renames.

const KEYWORDS = new Set(
  'await break case catch class const continue debugger default delete do else enum export extends false finally for function if implements import in instanceof interface let new null package private protected public return static super switch this throw true try typeof var void while with yield'.split(' '),
);

// Short names that are not in `taken`, the shortest first, each with an
// upper-case letter or "$" first: no built-in member of a browser's objects
// begins so but its constants.
export function* freshNames(taken: Set<string>): Generator<string> {
  const first = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ$';
  const rest = first + 'abcdefghijklmnopqrstuvwxyz0123456789';
  for (let names = [...first]; ; names = names.flatMap((name) => [...rest].map((c) => name + c)))
    for (const name of names) if (!taken.has(name) && !KEYWORDS.has(name)) yield name;
}
