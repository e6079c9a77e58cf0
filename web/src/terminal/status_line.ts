// The head's status line, faded once read, and the short flash over the
// terminal.

export class StatusLine {
  private statusTimer: ReturnType<typeof setTimeout> | null = null;
  private flashTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly link: HTMLElement,
    private readonly flashEl: HTMLElement,
  ) {}

  // An error or a warning stays until the next text; anything else fades.
  status(text: string, error = false, warning = false): void {
    if (this.statusTimer) clearTimeout(this.statusTimer);
    this.link.textContent = text;
    this.link.className = 'status' + (error ? ' error' : warning ? ' warning' : '');
    this.link.classList.remove('faded');
    if (!error && !warning) this.statusTimer = setTimeout(() => this.link.classList.add('faded'), 1200);
  }

  flash(text: string): void {
    if (this.flashTimer) clearTimeout(this.flashTimer);
    this.flashEl.textContent = text;
    this.flashEl.classList.remove('hidden');
    this.flashTimer = setTimeout(() => this.flashEl.classList.add('hidden'), 1100);
  }
}
