// A record as a part that reads it defensively may be handed it: every key
// may be missing, at every depth, but a key is still one of the record's
// and a value of its type (web/src/wire/ holds the records).
export type Loose<T> = T extends readonly (infer E)[] ? Loose<E>[] : T extends object ? { [K in keyof T]?: Loose<T[K]> } : T;
