// The update loop: one message at a time (update → commit → commands → parent
// events → render → subscriptions → head), component instances by key, command
// runs with their modes, subscriptions diffed by key and mount tasks per element.

import { LatestChannel, sameArgs } from "./tasks";
import {
  Step,
  type Command,
  type CommandContext,
  type CommandImplementations,
  type Msg,
  type Owner,
  type Program,
  type SourceEnv,
  type Sub,
  type TaskAttach,
} from "./types";
import { Patcher, withOwner, type ComponentNode, type VNode } from "./vdom";

/** Places a program in a parent's view under `key`. */
export function component<Props, Parts = unknown>(
  key: string,
  program: Program<Props, any, any, any, Parts>,
  props: Props,
  options: {
    events?: Record<string, (event: any) => Msg | null | undefined>;
    /** For a headless component: the view built from its parts. */
    render?: (parts: Parts) => VNode;
  } = {},
): ComponentNode {
  return {
    kind: "component",
    key,
    program,
    props,
    events: options.events ?? {},
    render: options.render as ((parts: unknown) => VNode) | undefined,
  };
}

interface Run {
  readonly controller: AbortController;
  cancelled: boolean;
  done: Promise<unknown>;
}

interface RunningSub {
  entry: Sub;
  stop: () => void;
}

interface RunningTask {
  readonly attach: TaskAttach;
  args: Record<string, unknown>;
  readonly channel: LatestChannel<Record<string, unknown>>;
  readonly controller: AbortController;
  cleanup: (() => void) | void;
}

class Instance implements Owner {
  model: unknown;
  alive = true;
  events: ComponentNode["events"] = {};
  readonly children = new Map<string, Instance>();
  readonly runs = new Map<string, Run[]>();
  readonly subs = new Map<string, RunningSub>();
  readonly refs = new Map<string, Element>();

  constructor(
    readonly program: Program,
    public props: unknown,
    readonly parent: Instance | null,
  ) {}

  get name(): string {
    return this.program.name;
  }
}

export interface RuntimeOptions {
  readonly window: Window;
  readonly document: Document;
  readonly commands?: CommandImplementations;
  /** The page's private target for relayed native events. */
  readonly events?: EventTarget;
  /** Where errors of handlers, commands and tasks are reported. */
  readonly report?: (error: unknown) => void;
}

export class Runtime {
  readonly env: SourceEnv;
  private readonly commands: CommandImplementations;
  private readonly report: (error: unknown) => void;
  private readonly patcher: Patcher;
  private readonly queue: [Instance, Msg][] = [];
  private readonly tasks = new WeakMap<Element, Map<string, RunningTask>>();
  private readonly modals = new Set<HTMLDialogElement>();
  private busy = false;
  private root: Instance | null = null;
  private container: Element | null = null;
  private tree: VNode | null = null;

  constructor(options: RuntimeOptions) {
    this.commands = options.commands ?? {};
    this.report = options.report ?? ((error) => console.error(error));
    const modals = this.modals;
    this.env = {
      window: options.window,
      document: options.document,
      events: options.events ?? new EventTarget(),
      modalOpen() {
        for (const dialog of modals) if (dialog.open && dialog.isConnected) return true;
        return false;
      },
    };
    this.patcher = new Patcher(options.document, {
      dispatch: (owner, msg) => this.dispatch(owner, msg),
      setRef: (owner, name, el, from) => {
        const inst = owner as Instance | null;
        if (!inst) return;
        if (el) inst.refs.set(name, el);
        else if (inst.refs.get(name) === from) inst.refs.delete(name);
      },
      tasksChanged: (el, before, after) => this.syncTasks(el, after),
      removed: (el) => {
        this.modals.delete(el as HTMLDialogElement);
      },
      openedModal: (dialog, open) => {
        if (open) this.modals.add(dialog as HTMLDialogElement);
        else this.modals.delete(dialog as HTMLDialogElement);
      },
    });
  }

  /** Mounts `program` into `container`, replacing its contents. */
  mount<Props>(container: Element, program: Program<Props>, props: Props): Owner {
    if (this.root) throw new Error("a program is already mounted");
    container.replaceChildren();
    this.container = container;
    this.busy = true;
    try {
      this.root = this.create(program, props, null);
      this.render();
    } finally {
      this.busy = false;
    }
    this.drain();
    return this.root;
  }

  /** Stops everything: commands, subscriptions, tasks; the document keeps its last render. */
  stop(): void {
    if (this.root) this.discard(this.root);
    if (this.container && this.tree) this.patcher.patch(this.container, [this.tree], []);
    this.root = null;
    this.tree = null;
    this.queue.length = 0;
  }

  /** Queues `msg` for the component `owner`; messages to discarded components are dropped. */
  dispatch<M extends Msg>(owner: Owner | null, msg: M): void {
    const inst = owner as Instance | null;
    if (!inst || !inst.alive) return;
    this.queue.push([inst, msg]);
    if (!this.busy) this.drain();
  }

  /** The model of the mounted root program (for diagnostics and tests). */
  rootModel(): unknown {
    return this.root?.model;
  }

  private drain(): void {
    if (this.busy) return;
    this.busy = true;
    try {
      for (let item = this.queue.shift(); item; item = this.queue.shift()) {
        const [inst, msg] = item;
        if (!inst.alive) continue;
        try {
          if (this.apply(inst, msg)) this.render();
        } catch (error) {
          this.report(error);
        }
      }
    } finally {
      this.busy = false;
    }
  }

  /** Runs one message through its handler; true when anything changed. */
  private apply(inst: Instance, msg: Msg): boolean {
    const handler = (inst.program.update as Record<string, Function>)[msg.type];
    if (!handler) throw new Error(`${inst.name}: no handler for message ${msg.type}`);
    const result = handler(inst.model, msg, inst.props);
    const step = result instanceof Step ? result : new Step(result);
    if (step.model === inst.model && step.commands.length === 0 && step.events.length === 0) return false;
    inst.model = step.model;
    for (const command of step.commands) this.start(inst, command);
    const parent = inst.parent;
    for (const event of step.events) {
      const mapped = inst.events[event.type]?.(event);
      if (mapped && parent?.alive) this.apply(parent, mapped);
    }
    return true;
  }

  private create(program: Program, props: unknown, parent: Instance | null): Instance {
    const inst = new Instance(program, props, parent);
    const first = program.init(props);
    const step = first instanceof Step ? first : new Step(first);
    inst.model = step.model;
    for (const command of step.commands) this.start(inst, command);
    return inst;
  }

  // -------------------------------------------------------------------------
  // Rendering

  private render(): void {
    const root = this.root;
    if (!root || !this.container) return;
    const seen = new Set<Instance>();
    const tree = this.renderInstance(root, undefined, seen);
    this.patcher.patch(this.container, this.tree ? [this.tree] : [], [tree]);
    this.tree = tree;
    this.sweep(root, seen);
    this.subscribeAll(root);
    const head = root.program.head;
    if (head) {
      const title = head(root.model, root.props);
      if (this.env.document.title !== title) this.env.document.title = title;
    }
  }

  private renderInstance(inst: Instance, node: ComponentNode | undefined, seen: Set<Instance>): VNode {
    seen.add(inst);
    const program = inst.program;
    let tree: VNode;
    let childOwner: Instance = inst;
    if (program.view) {
      tree = withOwner(inst, () => program.view!(inst.model, inst.props));
    } else if (program.parts && node?.render) {
      const parts = withOwner(inst, () => program.parts!(inst.model, inst.props));
      childOwner = inst.parent ?? inst;
      tree = withOwner(childOwner, () => node.render!(parts));
    } else {
      throw new Error(`${program.name}: a component needs a view, or parts and a render function`);
    }
    return this.resolve(tree, childOwner, seen);
  }

  /** Replaces component nodes by their instances' trees, creating instances as they appear. */
  private resolve(node: VNode, owner: Instance, seen: Set<Instance>): VNode {
    if (node.kind === "text") return node;
    if (node.kind === "element") {
      node.children = node.children.map((child) => this.resolve(child, owner, seen));
      return node;
    }
    let inst = owner.children.get(node.key);
    if (inst && (inst.program !== node.program || seen.has(inst))) {
      if (seen.has(inst)) throw new Error(`${owner.name}: two components have the key ${JSON.stringify(node.key)}`);
      this.discard(inst);
      owner.children.delete(node.key);
      inst = undefined;
    }
    if (!inst) {
      inst = this.create(node.program as Program, node.props, owner);
      owner.children.set(node.key, inst);
    }
    inst.props = node.props;
    inst.events = node.events;
    const tree = this.renderInstance(inst, node, seen);
    if (tree.kind === "element" && tree.key === undefined) tree.key = `component:${node.key}`;
    return tree;
  }

  /** Discards the instances that the last render no longer placed. */
  private sweep(inst: Instance, seen: Set<Instance>): void {
    for (const [key, child] of inst.children) {
      if (seen.has(child)) this.sweep(child, seen);
      else {
        this.discard(child);
        inst.children.delete(key);
      }
    }
  }

  private discard(inst: Instance): void {
    inst.alive = false;
    for (const child of inst.children.values()) this.discard(child);
    inst.children.clear();
    for (const runs of inst.runs.values()) for (const run of runs) this.cancelRun(run);
    inst.runs.clear();
    for (const sub of inst.subs.values()) this.stopSub(sub);
    inst.subs.clear();
  }

  // -------------------------------------------------------------------------
  // Commands

  private start(inst: Instance, command: Command): void {
    if (command.mode === "cancel") {
      for (const run of inst.runs.get(command.target!) ?? []) this.cancelRun(run);
      inst.runs.delete(command.target!);
      return;
    }
    const body = command.body ?? this.commands[command.name];
    if (!body) throw new Error(`${inst.name}: no implementation for command ${command.name}`);
    const runs = inst.runs.get(command.name) ?? [];
    inst.runs.set(command.name, runs);
    let gate: Promise<unknown> | null = null;
    if (command.mode === "switch" && runs.length > 0) {
      const earlier = runs.splice(0);
      for (const run of earlier) this.cancelRun(run);
      // The new run waits until the earlier ones have stopped.
      gate = Promise.allSettled(earlier.map((run) => run.done));
    }
    const run: Run = { controller: new AbortController(), cancelled: false, done: Promise.resolve() };
    runs.push(run);
    const context: CommandContext = {
      signal: run.controller.signal,
      element: (name) => inst.refs.get(name) ?? null,
    };
    const finish = () => {
      const list = inst.runs.get(command.name);
      const at = list?.indexOf(run) ?? -1;
      if (list && at >= 0) list.splice(at, 1);
    };
    const begin = () => (run.cancelled ? undefined : body(command.args, context));
    // Without earlier runs to wait for, the run starts now, in the order the handler gave.
    let started: Promise<unknown>;
    if (gate) started = gate.then(begin);
    else {
      try {
        started = Promise.resolve(begin());
      } catch (error) {
        started = Promise.reject(error);
      }
    }
    run.done = started.then(
        (result) => {
          finish();
          if (!run.cancelled && !command.silent && result) this.dispatch(inst, result as Msg);
        },
        (error) => {
          finish();
          if (!run.cancelled) this.report(error);
        },
      );
  }

  private cancelRun(run: Run): void {
    run.cancelled = true;
    run.controller.abort();
  }

  // -------------------------------------------------------------------------
  // Subscriptions

  private subscribeAll(inst: Instance): void {
    this.subscribe(inst);
    for (const child of inst.children.values()) this.subscribeAll(child);
  }

  private subscribe(inst: Instance): void {
    const list = inst.program.subscriptions?.(inst.model, inst.props) ?? [];
    const keys = new Set<string>();
    for (const entry of list) {
      if (keys.has(entry.key)) throw new Error(`${inst.name}: two subscriptions have the key ${JSON.stringify(entry.key)}`);
      keys.add(entry.key);
    }
    for (const [key, running] of inst.subs) {
      if (!keys.has(key)) {
        inst.subs.delete(key);
        this.stopSub(running);
      }
    }
    for (const entry of list) {
      const running = inst.subs.get(entry.key);
      if (running) {
        running.entry = entry;
        continue;
      }
      const started: RunningSub = { entry, stop: () => {} };
      inst.subs.set(entry.key, started);
      const sink = (value: unknown) => {
        if (inst.subs.get(entry.key) !== started) return;
        const msg = started.entry.map(value);
        if (msg) this.dispatch(inst, msg);
      };
      started.stop = entry.start(sink, this.env);
    }
  }

  private stopSub(sub: RunningSub): void {
    try {
      sub.stop();
    } catch (error) {
      this.report(error);
    }
  }

  // -------------------------------------------------------------------------
  // Mount tasks

  private syncTasks(el: Element, attached: readonly TaskAttach[]): void {
    const running = this.tasks.get(el) ?? new Map<string, RunningTask>();
    this.tasks.set(el, running);
    const names = new Set(attached.map((a) => a.task.name));
    for (const [name, task] of running) {
      if (!names.has(name)) {
        running.delete(name);
        this.stopTask(task);
      }
    }
    for (const attach of attached) {
      const current = running.get(attach.task.name);
      if (current) {
        if (!sameArgs(current.args, attach.args)) {
          current.args = attach.args;
          current.channel.push(attach.args);
        }
        continue;
      }
      const task: RunningTask = {
        attach,
        args: attach.args,
        channel: new LatestChannel(attach.args),
        controller: new AbortController(),
        cleanup: undefined,
      };
      running.set(attach.task.name, task);
      try {
        task.cleanup = attach.task.start({
          element: el,
          args: task.channel,
          signal: task.controller.signal,
          env: this.env,
          send: (msg: Msg) => {
            if (!task.controller.signal.aborted) this.dispatch(attach.owner, msg);
          },
        });
      } catch (error) {
        this.report(error);
      }
    }
    if (running.size === 0) this.tasks.delete(el);
  }

  private stopTask(task: RunningTask): void {
    task.controller.abort();
    task.channel.close();
    try {
      task.cleanup?.();
    } catch (error) {
      this.report(error);
    }
  }
}
