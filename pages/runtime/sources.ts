// Subscription sources: keyboard bindings, named streams, connectivity, document events.

import type { Msg, SourceEnv, Sub } from "./types";

export interface Binding<M extends Msg> {
  /** The DOM key name, e.g. "Escape". */
  readonly key: string;
  readonly msg: M | ((event: KeyboardEvent) => M);
  readonly ctrl?: boolean;
  readonly meta?: boolean;
  readonly alt?: boolean;
  /** Checked only when given. */
  readonly shift?: boolean;
  readonly whileTyping?: boolean;
  readonly whileModal?: boolean;
  readonly repeat?: boolean;
}

const NON_TEXT_INPUTS = new Set([
  "button", "checkbox", "color", "file", "image", "radio", "range", "reset", "submit",
]);

/** Whether keystrokes on `target` are typing: text fields, selects, editable content. */
export function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select") return true;
  if (tag === "input") return !NON_TEXT_INPUTS.has(((el as HTMLInputElement).type || "text").toLowerCase());
  return el.isContentEditable === true || (el.getAttribute?.("contenteditable") ?? "false") !== "false";
}

/** The first binding that matches the keydown, by the binding rules. */
export function matchBinding<M extends Msg>(
  bindings: readonly Binding<M>[],
  event: KeyboardEvent,
  modalOpen: boolean,
): Binding<M> | undefined {
  if (event.defaultPrevented) return undefined;
  if (event.isComposing || event.keyCode === 229) return undefined;
  return bindings.find(
    (b) =>
      event.key === b.key &&
      event.ctrlKey === (b.ctrl ?? false) &&
      event.metaKey === (b.meta ?? false) &&
      event.altKey === (b.alt ?? false) &&
      (b.shift === undefined || event.shiftKey === b.shift) &&
      (b.whileTyping === true || !isEditable(event.target)) &&
      (b.whileModal === true || !modalOpen) &&
      (b.repeat === true || !event.repeat),
  );
}

/** Keydowns on the document matched against `bindings`; a match prevents the default action. */
export function keyboard<M extends Msg>(bindings: readonly Binding<M>[], key = "keyboard"): Sub<M> {
  return {
    key,
    start(sink, env) {
      const onKeydown = (event: Event) => sink({ event, modal: env.modalOpen() });
      env.document.addEventListener("keydown", onKeydown);
      return () => env.document.removeEventListener("keydown", onKeydown);
    },
    map(value) {
      const { event, modal } = value as { event: KeyboardEvent; modal: boolean };
      const binding = matchBinding(bindings, event, modal);
      if (!binding) return null;
      event.preventDefault();
      return typeof binding.msg === "function" ? binding.msg(event) : binding.msg;
    },
  };
}

/** A stream of messages identified by its name, started and stopped by the runtime. */
export function stream<M extends Msg, V = unknown>(
  key: string,
  start: (sink: (value: V) => void, env: SourceEnv) => () => void,
  toMsg: (value: V) => M | null | undefined,
): Sub<M> {
  return { key, start: start as Sub<M>["start"], map: (value) => toMsg(value as V) };
}

/** The named stream of events `name` relayed on the page's private event target. */
export function relayed<M extends Msg>(name: string, toMsg: (event: Event) => M | null | undefined): Sub<M> {
  return stream<M, Event>(
    name,
    (sink, env) => {
      const onEvent = (event: Event) => sink(event);
      env.events.addEventListener(name, onEvent);
      return () => env.events.removeEventListener(name, onEvent);
    },
    toMsg,
  );
}

/** The browser's online state: the current value at once, then each change. */
export function connectivity<M extends Msg>(toMsg: (online: boolean) => M, key = "connectivity"): Sub<M> {
  return stream<M, boolean>(
    key,
    (sink, env) => {
      let last: boolean | undefined;
      const deliver = (online: boolean) => {
        if (online === last) return;
        last = online;
        sink(online);
      };
      const onOnline = () => deliver(true);
      const onOffline = () => deliver(false);
      env.window.addEventListener("online", onOnline);
      env.window.addEventListener("offline", onOffline);
      deliver(env.window.navigator?.onLine !== false);
      return () => {
        env.window.removeEventListener("online", onOnline);
        env.window.removeEventListener("offline", onOffline);
      };
    },
    toMsg,
  );
}

/** A DOM event type on the document, optionally in the capture phase. */
export function documentEvent<M extends Msg>(
  key: string,
  type: string,
  toMsg: (event: Event) => M | null | undefined,
  options: { capture?: boolean } = {},
): Sub<M> {
  const capture = options.capture ?? false;
  return stream<M, Event>(
    key,
    (sink, env) => {
      const onEvent = (event: Event) => sink(event);
      env.document.addEventListener(type, onEvent, capture);
      return () => env.document.removeEventListener(type, onEvent, capture);
    },
    toMsg,
  );
}

/** A timer stream: waits `first` ms, delivers, then waits `every` ms after each delivery. */
export function timer<M extends Msg>(key: string, first: number, every: number, msg: M): Sub<M> {
  return stream<M, null>(
    key,
    (sink, env) => {
      let handle: ReturnType<typeof setTimeout>;
      const schedule = (ms: number) => {
        handle = env.window.setTimeout(() => {
          sink(null);
          schedule(every);
        }, ms) as unknown as ReturnType<typeof setTimeout>;
      };
      schedule(first);
      return () => env.window.clearTimeout(handle as unknown as number);
    },
    () => msg,
  );
}
