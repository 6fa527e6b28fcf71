import { Runtime, type CommandImplementations, type Program } from "../../runtime/index";

/** Mounts `program` into a fresh container with its own runtime; errors are collected. */
export function mountProgram<P>(program: Program<P>, props: P, commands: CommandImplementations = {}) {
  const container = document.createElement("div");
  document.body.replaceChildren(container);
  const errors: unknown[] = [];
  const events = new EventTarget();
  const runtime = new Runtime({ window, document, commands, events, report: (e) => errors.push(e) });
  const root = runtime.mount(container, program, props);
  return { runtime, root, container, errors, events };
}

/** A promise with its resolve and reject exposed. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
