// Jamo typed one at a time become syllables (lib/hangul.ts). The composer's
// code comes with the first jamo; what is typed while it comes waits and is
// then sent in order. Should the code not come, jamo are sent as typed.

import type { HangulComposer } from '../lib/hangul';
import { isJamo } from '../lib/jamo';

export class HangulInput {
  private composer: HangulComposer | null = null;
  private waiting: string[] | null = null;
  private failed = false;

  constructor(
    private readonly send: (text: string) => void,
    private readonly load: () => Promise<typeof import('../lib/hangul')> = () => import('../lib/hangul'),
  ) {}

  input(data: string): void {
    if (this.waiting) {
      this.waiting.push(data);
      return;
    }
    if (!this.composer) {
      if (this.failed || !isJamo(data)) return this.send(data);
      this.waiting = [data];
      void this.load()
        .then(({ HangulComposer }) => (this.composer = new HangulComposer()), () => (this.failed = true))
        .then(() => {
          const typed = this.waiting ?? [];
          this.waiting = null;
          for (const d of typed) this.input(d);
        });
      return;
    }
    if (isJamo(data)) this.send(this.composer.input(data));
    else {
      this.composer.reset();
      this.send(data);
    }
  }

  // another key, or the terminal left: the composition ends
  reset(): void {
    this.composer?.reset();
  }
}
