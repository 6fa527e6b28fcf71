// The runtime's basic types, which both the program model (types.ts) and the virtual DOM
// (vdom.ts) use: messages, owners, and the mount tasks an element attaches.

/** A message: its kind in `type`, its fields beside it. */
export interface Msg {
  readonly type: string;
}

/** The component instance that owns a handler, task or reference (opaque outside the engine). */
export interface Owner {
  readonly name: string;
}

export interface SourceEnv {
  readonly window: Window;
  readonly document: Document;
  /** The page's private target on which relayed native events are dispatched. */
  readonly events: EventTarget;
  /** Whether a modal dialog opened by the page is open. */
  modalOpen(): boolean;
}

/** Arguments as a latest-value channel: the first values, then only the newest. */
export interface LatestValue<A> extends AsyncIterable<A> {
  /** The values not yet read, or undefined when the newest have been read. */
  take(): A | undefined;
  /** Waits for values not yet read. Rejects when the task stops. */
  next(): Promise<A>;
}

export interface TaskContext<A, M extends Msg = Msg> {
  readonly element: Element;
  readonly args: LatestValue<A>;
  readonly signal: AbortSignal;
  readonly env: SourceEnv;
  send(msg: M): void;
}

export interface TaskDef<A = unknown, M extends Msg = Msg> {
  readonly name: string;
  start(context: TaskContext<A, M>): void | (() => void);
}

export interface TaskAttach {
  readonly task: TaskDef<any, any>;
  readonly args: Record<string, unknown>;
  readonly owner: Owner | null;
}
