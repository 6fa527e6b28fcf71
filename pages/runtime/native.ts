// The page's only way to the native side: the `window.__quorvel` object that the
// shell installs before any page script runs. Tests put a scripted double there.

export interface NativeEvent {
  readonly event: string;
  readonly id: number;
  readonly payload: unknown;
}

export interface NativeBridge {
  readonly label: string;
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<() => unknown>;
  close(): Promise<unknown>;
  restart(): Promise<unknown>;
}

declare global {
  interface Window {
    __quorvel?: NativeBridge;
  }
}

const missing = () => Promise.reject(new Error("no native side"));

/** The native bridge of `win`, or one whose every call is rejected when there is none. */
export function nativeBridge(win: Window = window): NativeBridge {
  const bridge = win.__quorvel;
  if (bridge) return bridge;
  return { label: "", invoke: missing, listen: missing, close: missing, restart: missing };
}

/** Calls a native command; rejects with the native error text, or when there is no native side. */
export function invoke(name: string, args: Record<string, unknown> = {}, win: Window = window): Promise<unknown> {
  try {
    return Promise.resolve(nativeBridge(win).invoke(name, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

export interface Relay {
  /** Settles once the native subscription is confirmed or has failed. */
  readonly ready: Promise<boolean>;
  /** Releases the native subscription. */
  release(): void;
}

/**
 * Subscribes once to the native event `name` and re-dispatches every occurrence
 * on `target` as a DOM event of the same name, with `detail(payload)` as its
 * detail. A subscription that cannot be made leaves the relay silent.
 */
export function relay(
  name: string,
  target: EventTarget,
  detail: (payload: unknown) => unknown = () => null,
  win: Window = window,
): Relay {
  let unlisten: (() => unknown) | null = null;
  let released = false;
  const ready = (async () => {
    try {
      const stop = await nativeBridge(win).listen(name, (event) => {
        target.dispatchEvent(new CustomEvent(name, { detail: detail(event?.payload) }));
      });
      if (released) void safely(stop);
      else unlisten = stop;
      return true;
    } catch {
      return false;
    }
  })();
  return {
    ready,
    release() {
      released = true;
      const stop = unlisten;
      unlisten = null;
      if (stop) void safely(stop);
    },
  };
}

async function safely(fn: () => unknown): Promise<void> {
  try {
    await fn();
  } catch {
    // A subscription that cannot be released ends with the page anyway.
  }
}
