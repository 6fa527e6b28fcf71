// The shared page runtime: program model, view, native calls and event relays.
import "../styles/app.css";

export { component, Runtime, type RuntimeOptions } from "./engine";
export { cancel, declare, inline, sleep, type CommandOptions } from "./commands";
export { invoke, nativeBridge, relay, type NativeBridge, type NativeEvent, type Relay } from "./native";
export {
  connectivity,
  documentEvent,
  isEditable,
  keyboard,
  matchBinding,
  relayed,
  stream,
  timer,
  type Binding,
} from "./sources";
export { applySystemScheme, startPage, type Page, type PageServices, type PageStart } from "./start";
export { LatestChannel, sameArgs, task } from "./tasks";
export {
  evolve,
  set,
  Step,
  type Command,
  type CommandBody,
  type CommandContext,
  type CommandImplementations,
  type LatestValue,
  type Msg,
  type Next,
  type Program,
  type SourceEnv,
  type Sub,
  type TaskContext,
} from "./types";
export { decorate, h, part, preventing, s, text, type Child, type ElementNode, type Part, type VNode } from "./vdom";
