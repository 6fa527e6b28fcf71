// Mount tasks and their latest-value argument channel.

import type { LatestValue, Msg, TaskAttach, TaskContext, TaskDef } from "./types";
import { ownerNow } from "./vdom";

/** Declares a mount task; calling the result with argument values attaches it to an element. */
export function task<A extends Record<string, unknown> = Record<string, never>, M extends Msg = Msg>(
  name: string,
  start: (context: TaskContext<A, M>) => void | (() => void),
): (args?: A) => TaskAttach {
  const def: TaskDef<A, M> = { name, start };
  return (args?: A) => ({ task: def, args: (args ?? {}) as Record<string, unknown>, owner: ownerNow() });
}

export class LatestChannel<A> implements LatestValue<A> {
  private value: A;
  private unread = true;
  private waiting: { resolve(value: A): void; reject(reason: unknown): void } | null = null;
  private closed = false;

  constructor(initial: A) {
    this.value = initial;
  }

  push(value: A): void {
    this.value = value;
    this.unread = true;
    const waiter = this.waiting;
    if (waiter) {
      this.waiting = null;
      this.unread = false;
      waiter.resolve(value);
    }
  }

  close(): void {
    this.closed = true;
    const waiter = this.waiting;
    this.waiting = null;
    waiter?.reject(new Error("task stopped"));
  }

  take(): A | undefined {
    if (!this.unread) return undefined;
    this.unread = false;
    return this.value;
  }

  next(): Promise<A> {
    if (this.closed) return Promise.reject(new Error("task stopped"));
    if (this.unread) {
      this.unread = false;
      return Promise.resolve(this.value);
    }
    return new Promise((resolve, reject) => {
      this.waiting = { resolve, reject };
    });
  }

  async *[Symbol.asyncIterator](): AsyncIterator<A> {
    while (!this.closed) {
      try {
        yield await this.next();
      } catch {
        return;
      }
    }
  }
}

/** Field-by-field equality of argument records. */
export function sameArgs(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => key in b && Object.is(a[key], b[key]));
}
