// Command declarations. A declared command is implemented when the page starts;
// an inline one carries its body; a cancel stops the runs of another command.

import type { Command, CommandBody, CommandMode, Msg } from "./types";

export interface CommandOptions {
  readonly mode?: CommandMode;
  /** Declared without result: a run delivers nothing. */
  readonly silent?: boolean;
}

/** Declares a command whose implementation the page supplies at start. */
export function declare<A = void, M extends Msg = Msg>(
  name: string,
  options: CommandOptions = {},
): (args: A) => Command<M> {
  const mode = options.mode ?? "concurrent";
  const silent = options.silent ?? false;
  return (args: A) => ({ name, mode, args: args ?? {}, silent });
}

/** Declares a command that carries its own body (timers and the like). */
export function inline<A = void, M extends Msg = Msg>(
  name: string,
  mode: CommandMode,
  body: CommandBody<A, M>,
): (args: A) => Command<M> {
  return (args: A) => ({ name, mode, args: args ?? {}, body: body as CommandBody<unknown, M> });
}

/** Stops all running or waiting runs of the named command in the same component instance. */
export function cancel<M extends Msg = Msg>(name: string): Command<M> {
  return { name: `cancel:${name}`, mode: "cancel", args: {}, target: name };
}

/** Waits `ms` milliseconds; rejects when `signal` aborts first. */
export function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(signal.reason);
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    signal.addEventListener("abort", onAbort, { once: true });
  });
}
