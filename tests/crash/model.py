"""The file-system model and the crash-state generator.

A world is one folder (holding a run's data folder, program folder and temporary folder) as a
tree of inodes. Operations change it; a crash state is what a disk may hold after a power cut at
some point of a recorded run, following a journaling file system in ordered mode, taken strictly
(as POSIX promises, not as ext4 happens to behave):

- Every operation touches objects: a file's content and attributes (write, trunc, chmod) or a
  folder's entries (create, mkdir, link, symlink, unlink, rename — a rename touches both folders).
- fsync of a file is the barrier of its content, fsync of a folder that of its entries. An
  operation before a barrier of one of its objects is durable. Operations on one object reach the
  disk in order, so everything before a durable operation on the same object is durable too.
- Any later operation may be lost; losing one loses every later operation that shares an object
  with it. A lost write may instead be kept in part: a prefix up to a 4 KiB block boundary.

Not modelled: data written past a barrier that reaches the disk out of order within a block,
torn sectors, reordering across a folder fsync by a lying disk cache, and the journal's habit of
committing more than was asked (which only makes real disks safer than the model).
"""

import hashlib
import os
import stat

BLOCK = 4096

# Partial writes: at most this many cut points per write in the systematic run (first, middle,
# last block boundary); the exhaustive run takes every boundary.
SYSTEMATIC_CUTS_PER_WRITE = 3

# The exhaustive run enumerates every combination of kept and lost operations per crash point,
# up to this many states per point.
EXHAUSTIVE_STATES_PER_POINT = 4096


class Op:
    __slots__ = ("kind", "dir", "name", "dir2", "name2", "ino", "mode", "offset", "data", "size",
                 "target", "text", "path")

    def __init__(self, kind, **fields):
        self.kind = kind
        for slot in self.__slots__[1:]:
            setattr(self, slot, fields.get(slot))

    def objects(self):
        if self.kind in ("write", "trunc", "chmod"):
            return frozenset({("f", self.ino)})
        if self.kind in ("create", "mkdir", "link", "symlink", "unlink"):
            return frozenset({("d", self.dir)})
        if self.kind == "rename":
            return frozenset({("d", self.dir), ("d", self.dir2)})
        return frozenset()

    def barrier(self):
        if self.kind == "fsync":
            return ("f", self.ino)
        if self.kind == "dirsync":
            return ("d", self.dir)
        return None

    def changes_state(self):
        return bool(self.objects())

    def describe(self):
        if self.kind == "write":
            return "write %s %d bytes at %d" % (self.path, len(self.data), self.offset)
        if self.kind == "trunc":
            return "truncate %s to %d" % (self.path, self.size)
        if self.kind == "chmod":
            return "chmod %s %o" % (self.path, self.mode)
        if self.kind == "mark":
            return "printed %r" % self.text.strip()[:60]
        return "%s %s" % (self.kind, self.path)


class Node:
    __slots__ = ("kind", "data", "mode", "entries", "target")

    def __init__(self, kind, mode=0o644, data=b"", entries=None, target=None):
        self.kind, self.mode, self.data, self.target = kind, mode, data, target
        self.entries = entries if entries is not None else ({} if kind == "d" else None)

    def copy(self):
        return Node(self.kind, self.mode, self.data, dict(self.entries) if self.entries is not None else None,
                    self.target)


class FileSystem:
    ROOT = 0

    def __init__(self):
        self.nodes = {self.ROOT: Node("d", 0o755)}
        self.next_ino = 1

    def copy(self):
        other = FileSystem()
        other.nodes = {ino: node.copy() for ino, node in self.nodes.items()}
        other.next_ino = self.next_ino
        return other

    def new_ino(self):
        self.next_ino += 1
        return self.next_ino - 1

    def node(self, ino, kind):
        """The inode, made empty when the operation that made it was lost (an unreachable orphan)."""
        if ino not in self.nodes:
            self.nodes[ino] = Node(kind, 0o600 if kind == "f" else 0o700)
        return self.nodes[ino]

    def lookup(self, relpath):
        ino = self.ROOT
        if relpath in (".", ""):
            return ino
        for part in relpath.split("/"):
            node = self.nodes.get(ino)
            if node is None or node.kind != "d" or part not in node.entries:
                return None
            ino = node.entries[part]
        return ino

    def path_of(self, ino):
        stack = [(self.ROOT, "")]
        while stack:
            current, prefix = stack.pop()
            if current == ino:
                return prefix or "."
            node = self.nodes.get(current)
            if node is not None and node.kind == "d":
                for name, child in node.entries.items():
                    stack.append((child, prefix + "/" + name if prefix else name))
        return "<unlinked #%d>" % ino

    def apply(self, op, keep_bytes=None):
        kind = op.kind
        if kind == "create":
            if op.ino not in self.nodes:
                self.nodes[op.ino] = Node("f", op.mode)
            self.node(op.dir, "d").entries[op.name] = op.ino
        elif kind == "mkdir":
            self.nodes[op.ino] = Node("d", op.mode)
            self.node(op.dir, "d").entries[op.name] = op.ino
        elif kind == "write":
            node = self.node(op.ino, "f")
            data = op.data if keep_bytes is None else op.data[:keep_bytes]
            old = node.data
            if op.offset > len(old):
                old = old + b"\0" * (op.offset - len(old))
            node.data = old[: op.offset] + data + old[op.offset + len(data):]
        elif kind == "trunc":
            node = self.node(op.ino, "f")
            node.data = node.data[: op.size] + b"\0" * max(0, op.size - len(node.data))
        elif kind == "chmod":
            self.node(op.ino, "f").mode = op.mode
        elif kind == "rename":
            moved = self.node(op.dir, "d").entries.pop(op.name, None)
            if moved is not None:
                self.node(op.dir2, "d").entries[op.name2] = moved
        elif kind == "link":
            self.node(op.ino, "f")
            self.node(op.dir, "d").entries[op.name] = op.ino
        elif kind == "symlink":
            self.nodes[op.ino] = Node("l", 0o777, target=op.target)
            self.node(op.dir, "d").entries[op.name] = op.ino
        elif kind == "unlink":
            self.node(op.dir, "d").entries.pop(op.name, None)

    def canonical(self):
        """A digest that two worlds share exactly when they hold the same names, bytes, modes and links."""
        digest = hashlib.sha256()
        seen = {}

        def walk(ino, prefix):
            node = self.nodes[ino]
            for name in sorted(node.entries):
                child = node.entries[name]
                entry = self.nodes[child]
                path = prefix + name
                if child in seen:
                    digest.update(("L %s %s\n" % (path, seen[child])).encode())
                    continue
                seen[child] = path
                if entry.kind == "d":
                    digest.update(("D %s %o\n" % (path, entry.mode)).encode())
                    walk(child, path + "/")
                elif entry.kind == "l":
                    digest.update(("S %s %s\n" % (path, entry.target)).encode())
                else:
                    digest.update(("F %s %o %s\n" % (path, entry.mode, hashlib.sha256(entry.data).hexdigest())).encode())

        walk(self.ROOT, "")
        return digest.hexdigest()

    def materialize(self, dest):
        """Writes the world into the empty folder `dest`; hard links stay links."""
        first_path = {}

        def walk(ino, path):
            node = self.nodes[ino]
            for name, child in sorted(node.entries.items()):
                entry, target = self.nodes[child], os.path.join(path, name)
                if child in first_path:
                    os.link(first_path[child], target)
                elif entry.kind == "d":
                    os.mkdir(target)
                    walk(child, target)
                    os.chmod(target, entry.mode | 0o700)
                elif entry.kind == "l":
                    os.symlink(entry.target, target)
                else:
                    with open(target, "wb") as out:
                        out.write(entry.data)
                    os.chmod(target, entry.mode)
                    first_path[child] = target

        walk(self.ROOT, str(dest))


def snapshot(root):
    """The world as it stands on disk, every byte durable."""
    fs = FileSystem()
    by_device_ino = {}

    def walk(path, ino):
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            info = os.lstat(full)
            key = (info.st_dev, info.st_ino)
            if stat.S_ISREG(info.st_mode) and key in by_device_ino:
                fs.nodes[ino].entries[name] = by_device_ino[key]
                continue
            child = fs.new_ino()
            fs.nodes[ino].entries[name] = child
            mode = stat.S_IMODE(info.st_mode)
            if stat.S_ISDIR(info.st_mode):
                fs.nodes[child] = Node("d", mode)
                walk(full, child)
            elif stat.S_ISLNK(info.st_mode):
                fs.nodes[child] = Node("l", 0o777, target=os.readlink(full))
            elif stat.S_ISREG(info.st_mode):
                with open(full, "rb") as f:
                    fs.nodes[child] = Node("f", mode, f.read())
                by_device_ino[key] = child
            else:
                raise ValueError("not a file, folder or link: " + full)

    walk(str(root), FileSystem.ROOT)
    return fs


def split_off(fs, relpath):
    """The world without `relpath` (a folder), and the ops that make it again, none of them flushed:
    a folder the run's own process had just made when the recording began."""
    parent = fs.lookup(os.path.dirname(relpath) or ".")
    name = os.path.basename(relpath)
    ino = fs.nodes[parent].entries[name]
    ops = []

    def walk(dir_ino, child_name, child, path):
        node = fs.nodes[child]
        if node.kind == "d":
            ops.append(Op("mkdir", dir=dir_ino, name=child_name, ino=child, mode=node.mode, path=path))
            for entry, grandchild in sorted(node.entries.items()):
                walk(child, entry, grandchild, path + "/" + entry)
        elif node.kind == "f":
            ops.append(Op("create", dir=dir_ino, name=child_name, ino=child, mode=node.mode, path=path))
            if node.data:
                ops.append(Op("write", ino=child, offset=0, data=node.data, path=path))
        else:
            raise ValueError("only files and folders can be split off: " + path)

    walk(parent, name, ino, relpath)
    without = fs.copy()
    del without.nodes[parent].entries[name]
    return without, ops


class CrashState:
    """Ops [0, point) were issued; `lost` of them never reached the disk; `cut` = (op, bytes kept)."""

    def __init__(self, point, lost=frozenset(), cut=None):
        self.point, self.lost, self.cut = point, lost, cut

    def build(self, initial, ops):
        fs = initial.copy()
        for i in range(self.point):
            if i in self.lost:
                continue
            if self.cut is not None and i == self.cut[0]:
                fs.apply(ops[i], keep_bytes=self.cut[1])
            else:
                fs.apply(ops[i])
        return fs

    def acknowledged(self, ops):
        """What the program had printed before the power went."""
        return "".join(op.text for op in ops[: self.point] if op.kind == "mark")

    def describe(self, ops):
        last = next((i for i in range(self.point - 1, -1, -1) if ops[i].kind != "mark"), None)
        text = ("power lost before any op" if last is None else
                "power lost after op %d (%s)" % (last, ops[last].describe()))
        if self.cut is not None:
            op = ops[self.cut[0]]
            text += "; op %d (%s) kept to %d of %d bytes" % (self.cut[0], op.describe(), self.cut[1], len(op.data))
        if self.lost:
            text += "; lost: " + ", ".join("op %d (%s)" % (i, ops[i].describe()) for i in sorted(self.lost)
                                             if ops[i].changes_state())
        return text


class _Durability:
    """Which issued operations are durable, grown one operation at a time."""

    def __init__(self, ops):
        self.ops = ops
        self.by_object = {}  # object -> indices of its state-changing ops, in order
        self.durable_upto = {}  # object -> how many of its ops are durable
        self.durable = set()

    def add(self, index):
        op = self.ops[index]
        for obj in op.objects():
            self.by_object.setdefault(obj, []).append(index)
        barrier = op.barrier()
        if barrier is not None:
            self._make_durable(barrier, len(self.by_object.get(barrier, [])))

    def _make_durable(self, obj, count):
        work = [(obj, count)]
        while work:
            obj, count = work.pop()
            indices = self.by_object.get(obj, [])
            start = self.durable_upto.get(obj, 0)
            if count <= start:
                continue
            self.durable_upto[obj] = count
            for index in indices[start:count]:
                if index in self.durable:
                    continue
                self.durable.add(index)
                for other in self.ops[index].objects():
                    if other != obj:
                        position = self.by_object[other].index(index) + 1
                        work.append((other, position))


def _cuts(op, every):
    """Byte counts of a write's block-aligned prefixes (each keeps at least one byte, not all)."""
    first = (op.offset // BLOCK + 1) * BLOCK
    ends = list(range(first, op.offset + len(op.data), BLOCK))
    counts = [end - op.offset for end in ends]
    if not every and len(counts) > SYSTEMATIC_CUTS_PER_WRITE:
        counts = [counts[0], counts[len(counts) // 2], counts[-1]]
    return counts


def _lost_with(pending, ops, first, start_objects):
    """`first` and every later pending op that shares an object with what is lost by then."""
    objects = set(start_objects)
    lost = {first}
    for i in pending:
        if i > first and ops[i].objects() & objects:
            lost.add(i)
            objects |= ops[i].objects()
    return lost


def crash_states(ops, exhaustive=False):
    """Every crash point, and at each every single lost or partly kept operation not yet durable
    (exhaustive: every combination, bounded per point). Yields CrashState objects; the same disk
    content may come more than once (the caller keeps one per content)."""
    durability = _Durability(ops)
    for point in range(len(ops) + 1):
        if point > 0:
            durability.add(point - 1)
        yield CrashState(point)
        pending = [i for i in range(point) if ops[i].changes_state() and i not in durability.durable]
        if not pending:
            continue
        if exhaustive:
            yield from _every_combination(point, pending, ops)
            continue
        for j in pending:
            yield CrashState(point, frozenset(_lost_with(pending, ops, j, ops[j].objects())))
            if ops[j].kind == "write":
                lost_after = _lost_with(pending, ops, j, ops[j].objects()) - {j}
                for keep in _cuts(ops[j], every=False):
                    yield CrashState(point, frozenset(lost_after), (j, keep))


def _every_combination(point, pending, ops):
    count = 0
    # Depth-first over the pending ops: keep, lose, or (a write) keep a prefix; losing an op loses
    # its objects for every later op.
    stack = [(0, frozenset(), frozenset(), None)]
    while stack and count < EXHAUSTIVE_STATES_PER_POINT:
        position, lost, lost_objects, cut = stack.pop()
        if position == len(pending):
            if lost or cut is not None:
                count += 1
                yield CrashState(point, lost, cut)
            continue
        i = pending[position]
        objects = ops[i].objects()
        if objects & lost_objects:
            stack.append((position + 1, lost | {i}, lost_objects | objects, cut))
            continue
        stack.append((position + 1, lost | {i}, lost_objects | objects, cut))
        if ops[i].kind == "write" and cut is None:
            for keep in _cuts(ops[i], every=True):
                stack.append((position + 1, lost, lost_objects | objects, (i, keep)))
        stack.append((position + 1, lost, lost_objects, cut))
