// Page start-up, the same on every page: find #app, apply the system colour
// scheme, set up services and relays, then mount the root program.

import { Runtime } from "./engine";
import type { Relay } from "./native";
import type { CommandImplementations, Program } from "./types";

export interface PageServices {
  readonly commands: CommandImplementations;
  readonly relays: readonly Relay[];
}

export interface PageStart<Props> {
  readonly program: Program<Props>;
  readonly props?: (scheme: { prefersDark: boolean }) => Props;
  /** Sets up command implementations and relays on the page's private event target. */
  readonly setup?: (events: EventTarget) => PageServices;
  readonly window?: Window;
}

export interface Page {
  readonly runtime: Runtime;
  /** Settles when the root program is mounted. */
  readonly mounted: Promise<void>;
  stop(): void;
}

/** Reads the system colour scheme once and sets or clears `dark` on the root element. */
export function applySystemScheme(win: Window): boolean {
  const dark = win.matchMedia?.("(prefers-color-scheme: dark)").matches === true;
  win.document.documentElement.classList.toggle("dark", dark);
  return dark;
}

/**
 * Starts a page. Throws "Missing #app" before anything else when the document
 * has no app element.
 */
export function startPage<Props>(start: PageStart<Props>): Page {
  const win = start.window ?? window;
  const doc = win.document;
  const app = doc.getElementById("app");
  if (!app) throw new Error("Missing #app");
  const prefersDark = applySystemScheme(win);
  const events = new EventTarget();
  const services = start.setup?.(events) ?? { commands: {}, relays: [] };
  const runtime = new Runtime({ window: win, document: doc, commands: services.commands, events });
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    for (const r of services.relays) r.release();
    runtime.stop();
  };
  win.addEventListener("pagehide", stop, { once: true });
  const mounted = Promise.all(services.relays.map((r) => r.ready)).then(() => {
    if (stopped) return;
    const props = start.props ? start.props({ prefersDark }) : (undefined as Props);
    runtime.mount(app, start.program, props);
  });
  return { runtime, mounted, stop };
}
