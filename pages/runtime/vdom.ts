// Element trees and the keyed patcher that brings the document in line with them.
//
// Handlers, mount tasks and element references remember the component that
// created them (their owner), so a headless component's parts keep sending
// their messages to that component even when its parent's view places them.

import type { Msg, Owner, TaskAttach } from "./base";

export type Prevent = "never" | "message" | "always";

export interface Handler {
  readonly fn: (event: Event) => Msg | null | undefined | void;
  readonly prevent: Prevent;
  readonly owner: Owner | null;
}

export type AttrValue = string | number | boolean | null | undefined;

export interface ElementNode {
  readonly kind: "element";
  readonly tag: string;
  svg: boolean;
  key: string | undefined;
  attrs: Record<string, AttrValue>;
  classes: string[];
  style: Record<string, string>;
  on: Record<string, Handler[]>;
  refs: { name: string; owner: Owner | null }[];
  tasks: TaskAttach[];
  /** For a dialog: open as a modal dialog while true, closed otherwise. */
  modal: boolean | undefined;
  children: VNode[];
  el?: Element;
}

export interface TextNode {
  readonly kind: "text";
  readonly text: string;
  key?: undefined;
  el?: Text;
}

export interface ComponentNode {
  readonly kind: "component";
  readonly key: string;
  readonly program: unknown;
  readonly props: unknown;
  readonly events: Record<string, (event: Msg) => Msg | null | undefined>;
  readonly render: ((parts: unknown) => VNode) | undefined;
}

export type VNode = ElementNode | TextNode | ComponentNode;
export type Child = VNode | string | number | null | undefined | false | Child[];

/** A decorator that adds attributes, classes, handlers, references or tasks to an element. */
export type Part = (node: ElementNode) => ElementNode;

export type HandlerSpec = ((event: Event) => Msg | null | undefined | void) | {
  readonly fn: (event: Event) => Msg | null | undefined | void;
  readonly prevent: Prevent;
};

export interface ElementProps {
  key?: string;
  class?: string | readonly (string | false | null | undefined)[];
  attrs?: Record<string, AttrValue>;
  style?: Record<string, string>;
  on?: Record<string, HandlerSpec>;
  ref?: string;
  mount?: TaskAttach | readonly TaskAttach[];
  modal?: boolean;
  parts?: readonly Part[];
}

let currentOwner: Owner | null = null;

/** Runs `fn` with `owner` as the owner of every node, part and task created meanwhile. */
export function withOwner<T>(owner: Owner | null, fn: () => T): T {
  const previous = currentOwner;
  currentOwner = owner;
  try {
    return fn();
  } finally {
    currentOwner = previous;
  }
}

export function ownerNow(): Owner | null {
  return currentOwner;
}

/** A handler that also prevents the event's default action, always or only when it gave a message. */
export function preventing(
  fn: (event: Event) => Msg | null | undefined | void,
  prevent: Prevent = "message",
): HandlerSpec {
  return { fn, prevent };
}

function toHandler(spec: HandlerSpec, owner: Owner | null): Handler {
  return typeof spec === "function"
    ? { fn: spec, prevent: "never", owner }
    : { fn: spec.fn, prevent: spec.prevent, owner };
}

function flatten(children: Child, out: VNode[]): VNode[] {
  if (children === null || children === undefined || children === false) return out;
  if (Array.isArray(children)) {
    for (const child of children) flatten(child, out);
  } else if (typeof children === "string" || typeof children === "number") {
    out.push({ kind: "text", text: String(children) });
  } else {
    out.push(children as VNode);
  }
  return out;
}

function classList(value: ElementProps["class"]): string[] {
  if (!value) return [];
  const list = typeof value === "string" ? [value] : value;
  return list.flatMap((c) => (c ? c.split(/\s+/).filter(Boolean) : []));
}

function addDecorations(node: ElementNode, props: ElementProps, owner: Owner | null): void {
  if (props.key !== undefined) node.key = props.key;
  node.classes.push(...classList(props.class));
  Object.assign(node.attrs, props.attrs);
  Object.assign(node.style, props.style);
  for (const [type, spec] of Object.entries(props.on ?? {})) {
    (node.on[type] ??= []).push(toHandler(spec, owner));
  }
  if (props.ref !== undefined) node.refs.push({ name: props.ref, owner });
  if (props.mount) {
    const tasks = Array.isArray(props.mount) ? props.mount : [props.mount as TaskAttach];
    for (const task of tasks) node.tasks.push({ ...task, owner: task.owner ?? owner });
  }
  if (props.modal !== undefined) node.modal = props.modal;
}

function element(tag: string, svg: boolean, props: ElementProps | null, children: Child[]): ElementNode {
  const node: ElementNode = {
    kind: "element",
    tag,
    svg: svg || tag === "svg",
    key: undefined,
    attrs: {},
    classes: [],
    style: {},
    on: {},
    refs: [],
    tasks: [],
    modal: undefined,
    children: flatten(children, []),
  };
  if (props) {
    addDecorations(node, props, currentOwner);
    for (const part of props.parts ?? []) part(node);
  }
  // Everything inside an svg element lives in the SVG namespace.
  if (node.svg) markSvg(node.children);
  return node;
}

function markSvg(children: VNode[]): void {
  for (const child of children) {
    if (child.kind === "element" && !child.svg) {
      child.svg = true;
      markSvg(child.children);
    }
  }
}

/** An HTML element. */
export function h(tag: string, props: ElementProps | null = null, ...children: Child[]): ElementNode {
  return element(tag, false, props, children);
}

/** An SVG element (svg itself and its shapes). */
export function s(tag: string, props: ElementProps | null = null, ...children: Child[]): ElementNode {
  return element(tag, true, props, children);
}

export function text(value: string): TextNode {
  return { kind: "text", text: value };
}

/**
 * A part: attributes, classes, handlers, tasks and references captured with the
 * component that is current now, to be applied later to an element of another view.
 */
export function part(props: Omit<ElementProps, "parts" | "key">): Part {
  const owner = currentOwner;
  return (node) => {
    addDecorations(node, props, owner);
    return node;
  };
}

/** Applies parts to an element that is already built. */
export function decorate(node: ElementNode, ...parts: Part[]): ElementNode {
  for (const p of parts) p(node);
  return node;
}

// ---------------------------------------------------------------------------
// Patching

export interface PatchHooks {
  /** Delivers the message a handler produced to the handler's owner. */
  dispatch(owner: Owner | null, msg: Msg): void;
  /** Registers `el` under `name`, or with null drops the reference if it still names `from`. */
  setRef(owner: Owner | null, name: string, el: Element | null, from?: Element): void;
  /** Called for every element after the document has been patched, with the old and new tasks. */
  tasksChanged(el: Element, before: readonly TaskAttach[], after: readonly TaskAttach[]): void;
  /** Called for every element that leaves the document. */
  removed(el: Element, node: ElementNode): void;
  /** Dialogs this patcher opened as modal dialogs. */
  openedModal(dialog: Element, open: boolean): void;
}

const SVG_NS = "http://www.w3.org/2000/svg";
const NODE = Symbol("quorvel.vnode");

interface Pending {
  tasks: [Element, readonly TaskAttach[], readonly TaskAttach[]][];
  dialogs: [Element, boolean][];
}

type Owned = Element & { [NODE]?: ElementNode };

function listener(hooks: PatchHooks) {
  return function handle(this: Owned, event: Event): void {
    const node = this[NODE];
    const handlers = node?.on[event.type];
    if (!handlers) return;
    for (const handler of handlers) {
      const msg = handler.fn(event);
      if (handler.prevent === "always" || (handler.prevent === "message" && msg)) event.preventDefault();
      if (msg) hooks.dispatch(handler.owner, msg);
    }
  };
}

export class Patcher {
  private readonly handle: (this: Owned, event: Event) => void;
  private readonly listened = new WeakMap<Element, Set<string>>();

  constructor(
    private readonly doc: Document,
    private readonly hooks: PatchHooks,
  ) {
    this.handle = listener(hooks);
  }

  /** Makes `container`'s children match `next`, given that they matched `previous`. */
  patch(container: Element, previous: readonly VNode[], next: VNode[]): void {
    const pending: Pending = { tasks: [], dialogs: [] };
    this.children(container, previous, next, pending);
    for (const [el, open] of pending.dialogs) this.syncDialog(el, open);
    for (const [el, before, after] of pending.tasks) this.hooks.tasksChanged(el, before, after);
  }

  private syncDialog(el: Element, open: boolean): void {
    const dialog = el as HTMLDialogElement;
    if (open && !dialog.open && dialog.isConnected) {
      dialog.showModal();
      this.hooks.openedModal(dialog, true);
    } else if (!open && dialog.open) {
      dialog.close();
      this.hooks.openedModal(dialog, false);
    }
  }

  private children(parent: Element, previous: readonly VNode[], next: VNode[], pending: Pending): void {
    const keyed = new Map<string, VNode>();
    // Unkeyed children match by position among the unkeyed ones; taken ones leave the queue.
    const unkeyed: VNode[] = [];
    for (const old of previous) {
      if (old.key !== undefined) keyed.set(old.key, old);
      else unkeyed.push(old);
    }
    const seenKeys = new Set<string>();
    const matches: (VNode | undefined)[] = next.map((node) => {
      if (node.kind === "component") throw new Error("component nodes must be resolved before patching");
      let candidate: VNode | undefined;
      if (node.key !== undefined) {
        if (seenKeys.has(node.key)) throw new Error(`two children have the key ${JSON.stringify(node.key)}`);
        seenKeys.add(node.key);
        candidate = keyed.get(node.key);
        keyed.delete(node.key);
      } else {
        candidate = unkeyed.shift();
      }
      if (candidate && !sameKind(candidate, node)) {
        this.drop(candidate);
        return undefined;
      }
      return candidate;
    });
    for (const old of keyed.values()) this.drop(old);
    for (const old of unkeyed) this.drop(old);

    next.forEach((node, index) => {
      const old = matches[index];
      const dom = old ? this.update(old, node, pending) : this.create(node, pending);
      const at = parent.childNodes[index] ?? null;
      if (at !== dom) parent.insertBefore(dom, at);
    });
    while (parent.childNodes.length > next.length) parent.lastChild?.remove();
  }

  private drop(node: VNode): void {
    if (node.kind === "component" || !node.el) return;
    if (node.kind === "element") this.unmount(node);
    node.el.remove();
  }

  private unmount(node: ElementNode): void {
    for (const child of node.children) if (child.kind === "element") this.unmount(child);
    const el = node.el!;
    for (const ref of node.refs) this.hooks.setRef(ref.owner, ref.name, null, el);
    if (node.tasks.length) this.hooks.tasksChanged(el, node.tasks, []);
    this.hooks.removed(el, node);
  }

  private create(node: VNode, pending: Pending): Node {
    if (node.kind === "text") {
      node.el = this.doc.createTextNode(node.text);
      return node.el;
    }
    if (node.kind === "component") throw new Error("component nodes must be resolved before patching");
    const el = (node.svg ? this.doc.createElementNS(SVG_NS, node.tag) : this.doc.createElement(node.tag)) as Owned;
    node.el = el;
    this.apply(el, emptyElement(node), node, pending);
    this.children(el, [], node.children, pending);
    return el;
  }

  private update(old: VNode, node: VNode, pending: Pending): Node {
    if (node.kind === "text") {
      const el = (old as TextNode).el!;
      if ((old as TextNode).text !== node.text) el.data = node.text;
      node.el = el;
      return el;
    }
    const prev = old as ElementNode;
    const next = node as ElementNode;
    const el = prev.el as Owned;
    next.el = el;
    this.apply(el, prev, next, pending);
    this.children(el, prev.children, next.children, pending);
    return el;
  }

  private apply(el: Owned, prev: ElementNode, next: ElementNode, pending: Pending): void {
    el[NODE] = next;
    const attrs = { ...next.attrs };
    if (next.classes.length) attrs.class = next.classes.join(" ");
    const before = { ...prev.attrs };
    if (prev.classes.length) before.class = prev.classes.join(" ");
    for (const name of Object.keys(before)) {
      if (!(name in attrs)) el.removeAttribute(name);
    }
    for (const [name, value] of Object.entries(attrs)) {
      if (value === null || value === undefined || value === false) {
        if (el.hasAttribute(name)) el.removeAttribute(name);
      } else {
        const textValue = value === true ? "" : String(value);
        if (el.getAttribute(name) !== textValue) el.setAttribute(name, textValue);
      }
    }
    // Inline style goes through the style object, which the page policy allows
    // where a style attribute written as text would be refused.
    const style = (el as HTMLElement | SVGElement).style;
    for (const name of Object.keys(prev.style)) if (!(name in next.style)) style.removeProperty(name);
    for (const [name, value] of Object.entries(next.style)) {
      if (style.getPropertyValue(name) !== value) style.setProperty(name, value);
    }
    let types = this.listened.get(el);
    if (!types) this.listened.set(el, (types = new Set()));
    for (const type of Object.keys(next.on)) {
      if (!types.has(type)) {
        types.add(type);
        el.addEventListener(type, this.handle as EventListener);
      }
    }
    for (const ref of prev.refs) {
      if (!next.refs.some((r) => r.name === ref.name && r.owner === ref.owner)) this.hooks.setRef(ref.owner, ref.name, null, el);
    }
    for (const ref of next.refs) this.hooks.setRef(ref.owner, ref.name, el);
    if (prev.tasks.length || next.tasks.length) pending.tasks.push([el, prev.tasks, next.tasks]);
    if (next.modal !== undefined || prev.modal !== undefined) pending.dialogs.push([el, next.modal === true]);
  }
}

function sameKind(a: VNode, b: VNode): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === "element" && b.kind === "element") return a.tag === b.tag && a.svg === b.svg;
  return true;
}

function emptyElement(node: ElementNode): ElementNode {
  return { ...node, attrs: {}, classes: [], style: {}, on: {}, refs: [], tasks: [], modal: undefined, children: [] };
}
