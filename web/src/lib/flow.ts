// Flow control of terminal output: bytes are counted when they arrive and taken
// off once the terminal has drawn them. Above the high mark the page asks the
// share to pause; once drawing brings it under the low mark, to resume.

export const HIGH_WATER = 131072;
export const LOW_WATER = 16384;

export type FlowSignal = 'pause' | 'resume' | null;

export class FlowControl {
  private waiting = 0;
  private paused = false;

  get pending(): number {
    return this.waiting;
  }

  get isPaused(): boolean {
    return this.paused;
  }

  arrived(bytes: number): FlowSignal {
    this.waiting += bytes;
    if (this.waiting > HIGH_WATER && !this.paused) {
      this.paused = true;
      return 'pause';
    }
    return null;
  }

  drawn(bytes: number): FlowSignal {
    this.waiting = Math.max(0, this.waiting - bytes);
    if (this.paused && this.waiting < LOW_WATER) {
      this.paused = false;
      return 'resume';
    }
    return null;
  }

  // A new connection starts with nothing waiting and the share not paused.
  reset(): void {
    this.waiting = 0;
    this.paused = false;
  }
}
