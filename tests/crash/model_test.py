"""The crash-state generator over small hand-written traces, and the recorder over a real traced
process. Run: python3 -m unittest discover -s tests/crash -p '*_test.py'"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from model import FileSystem, Op, crash_states, snapshot  # noqa: E402
import recorder  # noqa: E402

ROOT = FileSystem.ROOT


class Trace:
    """Builds a world and a trace op by op, the way the recorder does."""

    def __init__(self):
        self.initial = FileSystem()
        self.live = None
        self.ops = []

    def file(self, name, data, mode=0o644):
        """A file that is on the disk before the run."""
        ino = self.initial.new_ino()
        self.initial.apply(Op("create", dir=ROOT, name=name, ino=ino, mode=mode))
        self.initial.apply(Op("write", ino=ino, offset=0, data=data))
        return ino

    def op(self, kind, **fields):
        if self.live is None:
            self.live = self.initial.copy()
        if kind in ("create", "mkdir") and "ino" not in fields:
            fields["ino"] = self.live.new_ino()
        fields.setdefault("path", fields.get("name", "?"))
        op = Op(kind, **fields)
        self.live.apply(op)
        self.ops.append(op)
        return op

    def final_states(self, exhaustive=False):
        """(content, mode) of every name in the root, per state at the last crash point."""
        found = set()
        for state in crash_states(self.ops, exhaustive):
            if state.point != len(self.ops):
                continue
            fs = state.build(self.initial, self.ops)
            found.add(tuple(sorted((name, fs.nodes[ino].data, fs.nodes[ino].mode)
                                   for name, ino in fs.nodes[ROOT].entries.items())))
        return found


def replace(t, name, data, sync_folder=True, chmod_after_fsync=None, chmod_before_fsync=None):
    """The atomic replacement idiom: write beside, flush, rename over, flush the folder."""
    new = t.op("create", dir=ROOT, name=name + ".new", mode=0o700).ino
    t.op("write", ino=new, offset=0, data=data)
    if chmod_before_fsync is not None:
        t.op("chmod", ino=new, mode=chmod_before_fsync)
    t.op("fsync", ino=new)
    if chmod_after_fsync is not None:
        t.op("chmod", ino=new, mode=chmod_after_fsync)
    t.op("rename", dir=ROOT, name=name + ".new", dir2=ROOT, name2=name)
    if sync_folder:
        t.op("dirsync", dir=ROOT)


class GeneratorTest(unittest.TestCase):
    def test_what_the_last_crash_point_may_hold(self):
        # name -> (trace builder, every final state allowed, states that must be among them)
        old, new = b"old" * 10, b"new" * 10
        cases = {
            "a rename whose folder is not flushed may be undone": (
                lambda t: replace(t, "f", new, sync_folder=False),
                {(("f", old, 0o644),), (("f", new, 0o700),), (("f", old, 0o644), ("f.new", new, 0o700))},
                {(("f", old, 0o644),), (("f", new, 0o700),)}),
            "a flushed replacement is the new file only": (
                lambda t: replace(t, "f", new), {(("f", new, 0o700),)}, {(("f", new, 0o700),)}),
            # The fault the crash states found in the program replacement: the mode set after the
            # data fsync is not covered by the folder fsync.
            "a mode set after the file's fsync may be lost": (
                lambda t: replace(t, "f", new, chmod_after_fsync=0o755),
                {(("f", new, 0o755),), (("f", new, 0o700),)}, {(("f", new, 0o700),)}),
            "a mode set before the file's fsync is kept": (
                lambda t: replace(t, "f", new, chmod_before_fsync=0o755), {(("f", new, 0o755),)},
                {(("f", new, 0o755),)}),
        }
        for name, (build, allowed, required) in cases.items():
            with self.subTest(name):
                t = Trace()
                t.file("f", old)
                build(t)
                found = t.final_states()
                self.assertTrue(found <= allowed, found - allowed)
                self.assertTrue(required <= found, required - found)

    def test_an_unflushed_write_is_kept_whole_in_block_prefixes_or_lost(self):
        t = Trace()
        ino = t.file("f", b"")
        t.op("write", ino=ino, offset=0, data=b"x" * 10000)
        lengths = {len(dict((n, d) for n, d, _ in s)["f"]) for s in t.final_states()}
        self.assertEqual(lengths, {0, 4096, 8192, 10000})

    def test_a_write_at_an_offset_is_cut_at_the_files_block_boundaries(self):
        t = Trace()
        ino = t.file("f", b"a" * 1000)
        t.op("write", ino=ino, offset=1000, data=b"b" * 9000)
        lengths = {len(dict((n, d) for n, d, _ in s)["f"]) for s in t.final_states()}
        self.assertEqual(lengths, {1000, 4096, 8192, 10000})

    def test_what_precedes_a_barrier_is_never_lost_and_what_follows_loses_in_order(self):
        t = Trace()
        a, b = t.file("a", b""), t.file("b", b"")
        t.op("write", ino=a, offset=0, data=b"1")
        t.op("fsync", ino=a)
        t.op("write", ino=a, offset=1, data=b"2")
        t.op("write", ino=b, offset=0, data=b"3")
        t.op("write", ino=a, offset=2, data=b"4")
        found = {(dict((n, d) for n, d, _ in s)["a"], dict((n, d) for n, d, _ in s)["b"]) for s in t.final_states()}
        # "1" always; a "4" only after a "2"; b's write lost independently of a's.
        self.assertEqual(found, {(b"124", b"3"), (b"1", b"3"), (b"12", b"3"), (b"124", b"")})

    def test_a_durable_rename_makes_earlier_entries_of_both_folders_durable(self):
        t = Trace()
        d1 = t.op("mkdir", dir=ROOT, name="d1", mode=0o755).ino
        d2 = t.op("mkdir", dir=ROOT, name="d2", mode=0o755).ino
        t.op("dirsync", dir=ROOT)
        x = t.op("create", dir=d1, name="x", mode=0o644).ino
        t.op("create", dir=d2, name="y", mode=0o644)
        t.op("rename", dir=d1, name="x", dir2=d2, name2="z")
        t.op("dirsync", dir=d2)
        for state in crash_states(t.ops):
            if state.point == len(t.ops):
                fs = state.build(t.initial, t.ops)
                self.assertEqual(sorted(fs.nodes[d2].entries), ["y", "z"])
                self.assertEqual(fs.nodes[d2].entries["z"], x)
                self.assertNotIn("x", fs.nodes[d1].entries)

    def test_the_exhaustive_run_holds_every_systematic_state(self):
        t = Trace()
        t.file("f", b"old")
        ino = t.file("g", b"")
        t.op("write", ino=ino, offset=0, data=b"y" * 9000)
        replace(t, "f", b"new", sync_folder=False, chmod_after_fsync=0o755)
        systematic = t.final_states()
        exhaustive = t.final_states(exhaustive=True)
        self.assertTrue(systematic <= exhaustive)
        self.assertGreater(len(exhaustive), len(systematic))


@unittest.skipUnless(shutil.which("strace") and subprocess.run(
    ["strace", "-qq", "-o", "/dev/null", "true"]).returncode == 0, "strace cannot trace here")
class RecorderTest(unittest.TestCase):
    def test_the_replayed_trace_is_the_world_the_process_left(self):
        script = textwrap.dedent("""
            import os, sys, threading
            w = sys.argv[1]
            os.mkdir(w + "/d")
            fd = os.open(w + "/d/a.tmp", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            os.write(fd, b"x" * 9000)
            os.lseek(fd, 100, os.SEEK_SET)
            os.write(fd, b"middle")
            os.pwrite(fd, b"end", 8998)
            os.writev(fd, [b"ab", b"cd"])
            os.fsync(fd)
            os.close(fd)
            os.chmod(w + "/d/a.tmp", 0o751)
            os.rename(w + "/d/a.tmp", w + "/d/a")
            os.link(w + "/d/a", w + "/d/b")
            dfd = os.open(w + "/d", os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(dfd)
            os.close(dfd)
            with open(w + "/old", "r+b") as f:
                f.truncate(3)
            def other():
                fd = os.open(w + "/t", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
                os.write(fd, b"from a thread")
                os.write(fd, b" appended")
                os.close(fd)
            thread = threading.Thread(target=other); thread.start(); thread.join()
            os.unlink(w + "/gone")
            os.makedirs(w + "/e/f")
            os.rmdir(w + "/e/f")
            os.symlink("d/a", w + "/link")
            print("done", flush=True)
        """)
        work = tempfile.mkdtemp(prefix="quorvel-recorder-")
        try:
            world = os.path.join(work, "world")
            os.mkdir(world)
            for name, data in (("old", b"0123456789"), ("gone", b"bye")):
                with open(os.path.join(world, name), "wb") as f:
                    f.write(data)
            initial = snapshot(world)
            log = os.path.join(work, "log")
            subprocess.run(recorder.strace_command(log, [sys.executable, "-c", script, world]), check=True,
                           stdout=subprocess.DEVNULL)
            ops, replayed = recorder.record(world, log, initial)
            self.assertEqual(replayed.canonical(), snapshot(world).canonical())
            kinds = [op.kind for op in ops]
            for kind in ("mkdir", "create", "write", "fsync", "chmod", "rename", "link", "dirsync", "trunc",
                         "unlink", "symlink"):
                self.assertIn(kind, kinds)
            self.assertIn("done", "".join(op.text for op in ops if op.kind == "mark"))
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main()
