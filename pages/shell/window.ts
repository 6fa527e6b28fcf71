// Page-side window calls: a handle on the page's own window.
import { nativeBridge } from "../runtime/index";

export interface CurrentWindow {
  readonly label: string;
  /** Asks the shell to close this window; resolves when the request is accepted. */
  close(): Promise<void>;
}

export function currentWindow(win: Window = window): CurrentWindow {
  const bridge = nativeBridge(win);
  return {
    label: bridge.label,
    close: async () => {
      await bridge.close();
    },
  };
}

/** The implementation of a window-close command: a failure leaves the window open. */
export function closeWindowCommand(win: Window = window): () => Promise<void> {
  return async () => {
    try {
      await currentWindow(win).close();
    } catch {
      // The window stays open; nothing is shown.
    }
  };
}
