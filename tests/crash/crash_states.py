#!/usr/bin/env python3
"""Power loss at every step: records each scenario's run with strace, generates the crash states
of every file it wrote (model.py), materialises each distinct state and checks it (scenarios.py).

  crash_states.py --build-dir BUILD [--exhaustive] [--budget SECONDS] [--scenario TEXT]...
                  [--work DIR] [--keep FAILED_STATES_DIR]

Prints, per scenario, the operations recorded, the crash states generated, the distinct states
checked and the faults (each with the crash state that shows it). Exits 1 when a fault was found,
2 when the states could not all be checked within the budget, 77 when strace cannot trace here.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import desktop  # noqa: E402
import model  # noqa: E402
import scenarios  # noqa: E402
import recorder  # noqa: E402

# The bound of the run in CI, in seconds, over all scenarios; the exhaustive run has none.
DEFAULT_BUDGET_SECONDS = 300

# Faults printed per scenario (all are counted).
FAULTS_SHOWN = 5

SKIPPED = 77


def can_trace():
    try:
        return subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode == 0
    except FileNotFoundError:
        return False


def run_scenario(scenario, ctx, work, deadline, exhaustive, keep):
    world = os.path.join(work, "world")
    scenario.prepare(world)
    initial = model.snapshot(world)
    log = os.path.join(work, "trace.log")
    output = scenario.record(world, log)
    scenario.recorded(world)
    ops, replayed = recorder.record(world, log, initial)
    for folder in scenario.not_yet_durable:
        initial, made = model.split_off(initial, folder)
        ops = made + ops
    # The recorder must account for every byte: its replay of the whole run is the world on disk.
    if replayed.canonical() != model.snapshot(world).canonical():
        raise recorder.TraceError("the replayed run differs from the world it left on disk: " + scenario.name)
    result = {"name": scenario.name, "ops": sum(1 for op in ops if op.kind not in ("mark",)),
              "changes": sum(1 for op in ops if op.changes_state()), "barriers": sum(
                  1 for op in ops if op.barrier() is not None), "generated": 0, "distinct": 0,
              "checked": 0, "faults": [], "output": output}
    seen = set()
    state_dir = os.path.join(work, "state")
    for state in model.crash_states(ops, exhaustive=exhaustive):
        result["generated"] += 1
        fs = state.build(initial, ops)
        key = (fs.canonical(), state.acknowledged(ops))
        if key in seen:
            continue
        seen.add(key)
        result["distinct"] += 1
        if deadline is not None and time.monotonic() > deadline:
            continue
        if os.path.exists(state_dir):
            shutil.rmtree(state_dir)
        os.mkdir(state_dir)
        fs.materialize(state_dir)
        try:
            faults = scenario.check(state_dir, state.acknowledged(ops))
        except subprocess.TimeoutExpired as error:
            faults = ["a run hangs: %s" % " ".join(error.cmd[-3:])]
        result["checked"] += 1
        if faults:
            result["faults"].append((state.describe(ops), faults))
            if keep:
                kept = os.path.join(keep, "%s-%d" % (scenario.name.replace(" ", "_").replace(":", ""),
                                                     len(result["faults"])))
                shutil.rmtree(kept, ignore_errors=True)
                os.makedirs(kept)
                fs.materialize(kept)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--exhaustive", action="store_true")
    parser.add_argument("--budget", type=float, default=float(os.environ.get(
        "QUORVEL_CRASH_SECONDS", DEFAULT_BUDGET_SECONDS)))
    parser.add_argument("--scenario", action="append", default=[])
    parser.add_argument("--work")
    parser.add_argument("--keep")
    args = parser.parse_args()

    # Under CI a layer that cannot start is a failure, never a quiet skip.
    cannot = SKIPPED if os.environ.get("CI") != "true" else 1
    if not can_trace():
        print("crash states: strace is missing or cannot trace processes here")
        return cannot
    if shutil.which("minisign") is None:
        print("crash states: minisign is missing")
        return cannot

    build_dir = os.path.abspath(args.build_dir)
    chosen = list(scenarios.UPDATE_SCENARIOS)
    missing = desktop.missing_programs() + [name for name in ("quorvel",)
                                            if not os.path.exists(os.path.join(build_dir, name))]
    if missing:
        print("crash states: the geometry scenario needs %s; not run" % ", ".join(missing))
        if cannot != SKIPPED:
            return cannot
    else:
        chosen += [scenarios.GeometrySave, scenarios.FirstGeometrySave]

    started = time.monotonic()
    deadline = None if args.exhaustive or args.budget <= 0 else started + args.budget
    work = args.work or tempfile.mkdtemp(prefix="quorvel-crash-")
    os.makedirs(work, exist_ok=True)
    ctx = scenarios.Context(build_dir, work)
    results = []
    try:
        for make in chosen:
            scenario = make(ctx)
            if args.scenario and not any(text in scenario.name for text in args.scenario):
                continue
            begun = time.monotonic()
            result = run_scenario(scenario, ctx, os.path.join(work, "run"), deadline, args.exhaustive, args.keep)
            result["seconds"] = time.monotonic() - begun
            results.append(result)
            print_result(result)
    finally:
        ctx.stop()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)

    total = time.monotonic() - started
    print("\n%-52s %5s %8s %9s %8s %7s %6s %6s" % ("scenario", "ops", "changes", "generated", "distinct",
                                                   "checked", "faults", "secs"))
    for r in results:
        print("%-52s %5d %8d %9d %8d %7d %6d %6.0f" % (r["name"], r["ops"], r["changes"], r["generated"],
                                                     r["distinct"], r["checked"], len(r["faults"]),
                                                     r["seconds"]))
    print("mode: %s; total %.0f s" % ("exhaustive" if args.exhaustive else "systematic", total))
    if any(r["faults"] for r in results):
        return 1
    if any(r["checked"] < r["distinct"] for r in results):
        print("crash states: the budget of %.0f s ran out before every distinct state was checked" % args.budget)
        return 2
    return 0


def print_result(r):
    print("== %s: %d ops (%d changes, %d barriers), %d crash states, %d distinct, %d checked, %d faulty"
          % (r["name"], r["ops"], r["changes"], r["barriers"], r["generated"], r["distinct"], r["checked"],
             len(r["faults"])), flush=True)
    for description, faults in r["faults"][:FAULTS_SHOWN]:
        print("   state: " + description)
        for fault in faults:
            print("     - " + fault)


if __name__ == "__main__":
    sys.exit(main())
