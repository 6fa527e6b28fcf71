// The page program model: programs, update results, commands, subscriptions and mount tasks.

import type { LatestValue, Msg, Owner, SourceEnv, TaskAttach, TaskContext, TaskDef } from "./base";
import type { ComponentNode, Part, VNode } from "./vdom";

// ---------------------------------------------------------------------------
// Update results

export class Step<Model, M extends Msg = Msg, E extends Msg = Msg> {
  constructor(
    readonly model: Model,
    readonly commands: readonly Command<M>[] = [],
    readonly events: readonly E[] = [],
  ) {}

  /** Replaces the model. */
  set(model: Model): Step<Model, M, E> {
    return new Step(model, this.commands, this.events);
  }

  /** Replaces only the named fields of the model. */
  evolve(fields: Partial<Model>): Step<Model, M, E> {
    return new Step({ ...this.model, ...fields }, this.commands, this.events);
  }

  /** Appends commands to start, in this order, after the model is committed. */
  run(...commands: Command<any>[]): Step<Model, M, E> {
    return new Step(this.model, [...this.commands, ...commands], this.events);
  }

  /** Appends events for the parent. */
  emit(...events: E[]): Step<Model, M, E> {
    return new Step(this.model, this.commands, [...this.events, ...events]);
  }
}

export function set<Model, M extends Msg = Msg, E extends Msg = Msg>(model: Model): Step<Model, M, E> {
  return new Step<Model, M, E>(model);
}

export function evolve<Model, M extends Msg = Msg, E extends Msg = Msg>(
  model: Model,
  fields: Partial<Model>,
): Step<Model, M, E> {
  return new Step<Model, M, E>({ ...model, ...fields });
}

/** What an update handler or init returns: the model itself (unchanged or new) or a step. */
export type Next<Model, M extends Msg = Msg, E extends Msg = Msg> = Model | Step<Model, M, E>;

// ---------------------------------------------------------------------------
// Commands

export type CommandMode = "concurrent" | "switch";

export interface CommandContext {
  /** Aborted when the run is cancelled (switch mode, cancel by name, or its component is discarded). */
  readonly signal: AbortSignal;
  /** The element registered under `name` by the issuing component's view, if rendered. */
  element(name: string): Element | null;
}

export type CommandBody<A, M extends Msg> = (args: A, context: CommandContext) => Promise<M | void> | M | void;

export interface Command<M extends Msg = Msg> {
  readonly name: string;
  readonly mode: CommandMode | "cancel";
  readonly args: unknown;
  /** Inline commands carry their body; declared ones are implemented when the page starts. */
  readonly body?: CommandBody<unknown, M>;
  /** For a cancel: the command whose runs are stopped. */
  readonly target?: string;
  /** Declared without result: its run delivers nothing. */
  readonly silent?: boolean;
}

/** Command implementations supplied when a page starts, by command name. */
export type CommandImplementations = Record<string, CommandBody<any, Msg>>;

// ---------------------------------------------------------------------------
// Subscriptions

export interface Sub<M extends Msg = Msg> {
  readonly key: string;
  /** Starts the source; values given to `sink` go through `map` of the newest list entry. Returns the stop. */
  start(sink: (value: unknown) => void, env: SourceEnv): () => void;
  map(value: unknown): M | null | undefined;
}

// ---------------------------------------------------------------------------
// Programs

export type Handlers<Model, Props, M extends Msg, E extends Msg> = {
  readonly [K in M["type"]]: (model: Model, msg: Extract<M, { type: K }>, props: Props) => Next<Model, M, E>;
};

export interface Program<Props = any, Model = any, M extends Msg = any, E extends Msg = any, Parts = any> {
  readonly name: string;
  init(props: Props): Next<Model, M, E>;
  readonly update: Handlers<Model, Props, M, E>;
  /** The element tree; a headless component has `parts` instead. */
  view?(model: Model, props: Props): VNode;
  /** A headless component's decorators, handed to the view function its parent supplies. */
  parts?(model: Model, props: Props): Parts;
  head?(model: Model, props: Props): string;
  subscriptions?(model: Model, props: Props): readonly Sub<M>[];
}

export type { ComponentNode, LatestValue, Msg, Owner, Part, SourceEnv, TaskAttach, TaskContext, TaskDef, VNode };
