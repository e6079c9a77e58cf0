// The tab's title: the session, its window in front, the terminal's own
// title and the machine's name.

import { pageTitle } from '../lib/format';
import type { WindowInfo } from './page_types';

export class PageTitle {
  private hostName = '';
  private terminalTitle = '';

  constructor(
    private readonly session: string | undefined,
    private readonly configTitle: string | undefined,
    private readonly window: () => WindowInfo | undefined,
  ) {}

  get host(): string {
    return this.hostName;
  }

  setHost(name: string): void {
    this.hostName = name;
    this.retitle();
  }

  setTerminalTitle(t: string): void {
    this.terminalTitle = t;
    this.retitle();
  }

  retitle(): void {
    const w = this.window();
    document.title = pageTitle({
      session: this.session,
      windowName: w?.name,
      windowIndex: w?.index,
      terminalTitle: this.terminalTitle,
      configTitle: this.configTitle,
      host: this.hostName,
    });
  }
}
