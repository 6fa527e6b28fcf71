import { Step, type Msg, type Program } from "../../runtime/index";

/** Runs one update handler and returns the new model and the commands it starts, as name + args. */
export function outcome<Model, M extends Msg>(program: Program<void, Model, M>, model: Model, msg: M) {
  const handler = (program.update as unknown as Record<string, (m: Model, msg: M, p: void) => unknown>)[msg.type]!;
  const result = handler(model, msg, undefined);
  const step = result instanceof Step ? (result as Step<Model>) : new Step(result as Model);
  return {
    model: step.model,
    unchanged: step.model === model && step.commands.length === 0,
    commands: step.commands.map((c) => (Object.keys(c.args as object).length ? [c.name, c.args] : [c.name])),
  };
}
