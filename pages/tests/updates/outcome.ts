import { Step, type Msg, type Program } from "../../runtime/index";

/** Runs one update handler of a handler table and returns the new model and the commands it starts, as name + args. */
export function outcomeOf<Model, M extends Msg>(handlers: object, model: Model, msg: M) {
  const handler = (handlers as unknown as Record<string, (m: Model, msg: M, p: void) => unknown>)[msg.type]!;
  const result = handler(model, msg, undefined);
  const step = result instanceof Step ? (result as Step<Model>) : new Step(result as Model);
  return {
    model: step.model,
    unchanged: step.model === model && step.commands.length === 0,
    commands: step.commands.map((c) => (Object.keys(c.args as object).length ? [c.name, c.args] : [c.name])),
  };
}

/** `outcomeOf` for a program's update table. */
export function outcome<Model, M extends Msg>(program: Program<void, Model, M>, model: Model, msg: M) {
  return outcomeOf(program.update, model, msg);
}
