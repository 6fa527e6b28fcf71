"""The recorder: a run under `strace -f`, read back as the ordered file-system operations it made
inside one folder (the "world": data folder, program folder and temporary folder of a run).

strace rather than an LD_PRELOAD shim: it sees every system call of every thread and child
whatever library made it (libstdc++'s filebuf, std::filesystem, libcurl, GLib, WebKit's helper
processes), including calls a shim would miss because they bypass the libc symbol; the kernel's
own answer (the descriptor's path, the result) is printed beside each call; and the program runs
unmodified. The cost is speed, which a recording run (one per scenario) can afford. With `-xx`
every string is printed as hex escapes and `-y` names each descriptor's file, so the lines parse
without guessing at quoting.

The operations (see model.py for their meaning): create, mkdir, write (offset and bytes), trunc,
chmod, rename, link, symlink, unlink, fsync (file) and dirsync (folder), plus "mark" for every
line the traced program printed on its standard output, which tells what it had acknowledged by
then.
"""

import os
import re

from model import Op

# System calls that change or flush files, and those that tell where a descriptor points.
TRACED_CALLS = [
    "open", "openat", "openat2", "creat", "close", "close_range", "dup", "dup2", "dup3", "fcntl",
    "write", "pwrite64", "writev", "pwritev", "pwritev2", "lseek", "ftruncate", "truncate",
    "fallocate", "fsync", "fdatasync", "sync_file_range", "syncfs", "sync", "rename", "renameat",
    "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink", "unlinkat", "rmdir", "mkdir",
    "mkdirat", "chmod", "fchmod", "fchmodat", "copy_file_range", "sendfile", "clone", "clone3",
    "fork", "vfork",
]

# Written strings may be whole packages; strace shortens nothing below this.
MAX_STRING_BYTES = 1 << 26


def strace_command(log_path, command):
    return ["strace", "-f", "-qq", "-y", "-xx", "-s", str(MAX_STRING_BYTES), "-o", str(log_path),
            "-e", "trace=" + ",".join(TRACED_CALLS)] + list(command)


class TraceError(Exception):
    pass


_HEX = re.compile(r"\\x([0-9a-f]{2})")


def _unhex(text):
    return bytes(int(h, 16) for h in _HEX.findall(text))


def _split_args(text):
    """Splits a call's argument text at top-level commas (strings are all hex escapes)."""
    parts, depth, quoted, start = [], 0, False, 0
    for i, ch in enumerate(text):
        if quoted:
            if ch == '"':
                quoted = False
        elif ch == '"':
            quoted = True
        elif ch in "[{(<":
            depth += 1
        elif ch in "]})>":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


_FD = re.compile(r"^(-?\d+|AT_FDCWD)<(.*)>$")


def _fd(token):
    """(number, path) of a descriptor argument printed by -y; path None for a pipe or socket."""
    m = _FD.match(token)
    if not m:
        return (int(token) if re.fullmatch(r"-?\d+", token) else token), None
    path = m.group(2)
    decoded = _unhex(path).decode("utf-8", "surrogateescape") if path.startswith("\\x") else path
    if not decoded.startswith("/"):
        decoded = None  # pipe:[..], socket:[..], anon_inode:..
    elif decoded.endswith(" (deleted)"):
        decoded = decoded[: -len(" (deleted)")]
    number = m.group(1)
    return (number if number == "AT_FDCWD" else int(number)), decoded


def _string(token):
    token = token.strip()
    if token.endswith("..."):
        raise TraceError("a written string was shortened by strace")
    if not token.startswith('"'):
        raise TraceError("expected a string: " + token[:80])
    return _unhex(token)


def _path_arg(dir_token, path_token):
    _, base = _fd(dir_token)
    path = _string(path_token).decode("utf-8", "surrogateescape")
    if path.startswith("/"):
        return os.path.normpath(path)
    if base is None:
        raise TraceError("relative path without a known folder")
    return os.path.normpath(os.path.join(base, path))


_LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (.*)$")


def _join_unfinished(lines):
    """Puts each call split by another thread's line back together, at the place it completed."""
    pending = {}
    for line in lines:
        line = line.rstrip("\n")
        m = re.match(r"^(\d+) +(.*) <unfinished \.\.\.>$", line)
        if m:
            pending[m.group(1)] = m.group(2)
            continue
        m = re.match(r"^(\d+) +<\.\.\. \w+ resumed>(.*)$", line)
        if m:
            head = pending.pop(m.group(1), None)
            if head is None:
                continue
            yield m.group(1) + " " + head + m.group(2)
            continue
        yield line


class _Description:
    """An open file description: shared by dup'ed descriptors and forked children."""

    def __init__(self, ino, is_dir, append):
        self.ino, self.is_dir, self.append, self.pos = ino, is_dir, append, 0


def current_umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


class Recorder:
    """Reads a strace log into operations on the modelled world, replaying them as it goes. The
    traced process is taken to run with this process's umask (it is started from here)."""

    def __init__(self, world_root, initial):
        self.umask = current_umask()
        self.root = os.path.normpath(str(world_root))
        self.fs = initial.copy()
        self.ops = []
        self.tables = {}  # thread id -> descriptor table (dict fd -> _Description), shared by threads
        self.first_pid = None
        self.unsupported = []

    def inside(self, path):
        return path is not None and (path == self.root or path.startswith(self.root + "/"))

    def rel(self, path):
        return os.path.relpath(path, self.root) if path != self.root else "."

    def table(self, pid):
        if pid not in self.tables:
            self.tables[pid] = {}
        return self.tables[pid]

    def emit(self, op):
        self.fs.apply(op)
        self.ops.append(op)

    def read(self, log_path):
        with open(log_path, "r", encoding="latin-1") as log:
            for line in _join_unfinished(log):
                m = _LINE.match(line)
                if not m:
                    continue
                pid, call, args, result = m.group(1), m.group(2), m.group(3), m.group(4)
                if self.first_pid is None:
                    self.first_pid = pid
                if result.startswith("-1 ") or result.startswith("?"):
                    continue
                handler = getattr(self, "_on_" + call, None)
                if handler:
                    handler(pid, _split_args(args), result)
        return self.ops

    # ---- descriptors
    def _result_fd(self, result):
        number, path = _fd(result.split(" ")[0])
        return number, path

    def _open(self, pid, path, flags, mode, result):
        fd, real = self._result_fd(result)
        table = self.table(pid)
        table.pop(fd, None)
        target = os.path.normpath(real or path)
        if not self.inside(target):
            return
        ino = self.fs.lookup(self.rel(target))
        if ino is None and "O_CREAT" in flags:
            parent = self.fs.lookup(self.rel(os.path.dirname(target)))
            if parent is None:
                raise TraceError("created in an unknown folder: " + target)
            ino = self.fs.new_ino()
            self.emit(Op("create", dir=parent, name=os.path.basename(target), ino=ino,
                         mode=(int(mode, 8) if mode else 0o644) & 0o7777 & ~self.umask, path=self.rel(target)))
        if ino is None:
            return
        node = self.fs.nodes[ino]
        if "O_TRUNC" in flags and node.kind == "f" and len(node.data) > 0:
            self.emit(Op("trunc", ino=ino, size=0, path=self.rel(target)))
        table[fd] = _Description(ino, node.kind == "d", "O_APPEND" in flags)

    def _on_openat(self, pid, args, result):
        path = _path_arg(args[0], args[1])
        self._open(pid, path, args[2], args[3] if len(args) > 3 else None, result)

    def _on_open(self, pid, args, result):
        path = os.path.normpath(_string(args[0]).decode("utf-8", "surrogateescape"))
        if not path.startswith("/"):
            raise TraceError("open with a relative path")
        self._open(pid, path, args[1], args[2] if len(args) > 2 else None, result)

    def _on_creat(self, pid, args, result):
        path = os.path.normpath(_string(args[0]).decode("utf-8", "surrogateescape"))
        self._open(pid, path, "O_CREAT|O_WRONLY|O_TRUNC", args[1], result)

    def _on_openat2(self, pid, args, result):
        self.unsupported.append("openat2")

    def _on_close(self, pid, args, result):
        fd, _ = _fd(args[0])
        self.table(pid).pop(fd, None)

    def _dup(self, pid, old, new):
        table = self.table(pid)
        table.pop(new, None)
        if old in table:
            table[new] = table[old]

    def _on_dup(self, pid, args, result):
        self._dup(pid, _fd(args[0])[0], self._result_fd(result)[0])

    _on_dup2 = _on_dup
    _on_dup3 = _on_dup

    def _on_fcntl(self, pid, args, result):
        if args[1].startswith("F_DUPFD"):
            self._dup(pid, _fd(args[0])[0], self._result_fd(result)[0])

    def _clone(self, pid, args, result):
        child = result.split(" ")[0]
        if not re.fullmatch(r"\d+", child):
            return
        flags = " ".join(args)
        parent = self.table(pid)
        self.tables[child] = parent if "CLONE_FILES" in flags else dict(parent)

    _on_clone = _clone
    _on_clone3 = _clone

    def _on_fork(self, pid, args, result):
        self._clone(pid, [], result)

    _on_vfork = _on_fork

    def _description(self, pid, token):
        fd, path = _fd(token)
        desc = self.table(pid).get(fd)
        if desc is None and self.inside(path):
            raise TraceError("a descriptor of %s that was opened out of sight" % path)
        return fd, path, desc

    # ---- data
    def _write_at(self, desc, offset, data):
        node = self.fs.nodes[desc.ino]
        if desc.append:
            offset = len(node.data)
        if data:
            self.emit(Op("write", ino=desc.ino, offset=offset, data=data, path=self.fs.path_of(desc.ino)))
        return offset + len(data)

    def _on_write(self, pid, args, result):
        fd, path, desc = self._description(pid, args[0])
        count = int(result.split(" ")[0])
        data = _string(args[1])[:count]
        if desc is None:
            if fd == 1 and pid == self.first_pid:
                self.ops.append(Op("mark", text=data.decode("utf-8", "replace")))
            return
        desc.pos = self._write_at(desc, desc.pos, data)

    def _on_pwrite64(self, pid, args, result):
        _, _, desc = self._description(pid, args[0])
        if desc is not None:
            count = int(result.split(" ")[0])
            self._write_at(desc, int(args[3]), _string(args[1])[:count])

    def _iov(self, token):
        return b"".join(_string(s) for s in re.findall(r'iov_base=("[^"]*"(?:\.\.\.)?)', token))

    def _on_writev(self, pid, args, result):
        _, _, desc = self._description(pid, args[0])
        if desc is not None:
            count = int(result.split(" ")[0])
            desc.pos = self._write_at(desc, desc.pos, self._iov(args[1])[:count])

    def _on_pwritev(self, pid, args, result):
        _, _, desc = self._description(pid, args[0])
        if desc is not None:
            count = int(result.split(" ")[0])
            self._write_at(desc, int(args[3]), self._iov(args[1])[:count])

    _on_pwritev2 = _on_pwritev

    def _on_lseek(self, pid, args, result):
        _, _, desc = self._description(pid, args[0])
        if desc is not None:
            desc.pos = int(result.split(" ")[0])

    def _on_ftruncate(self, pid, args, result):
        _, _, desc = self._description(pid, args[0])
        if desc is not None:
            self.emit(Op("trunc", ino=desc.ino, size=int(args[1]), path=self.fs.path_of(desc.ino)))

    def _on_truncate(self, pid, args, result):
        path = os.path.normpath(_string(args[0]).decode("utf-8", "surrogateescape"))
        if self.inside(path):
            ino = self.fs.lookup(self.rel(path))
            self.emit(Op("trunc", ino=ino, size=int(args[1]), path=self.rel(path)))

    def _unsupported_if_inside(self, pid, token, call):
        _, path, desc = self._description(pid, token)
        if desc is not None:
            self.unsupported.append(call + " on " + self.fs.path_of(desc.ino))

    def _on_fallocate(self, pid, args, result):
        self._unsupported_if_inside(pid, args[0], "fallocate")

    def _on_copy_file_range(self, pid, args, result):
        self._unsupported_if_inside(pid, args[2], "copy_file_range")

    def _on_sendfile(self, pid, args, result):
        self._unsupported_if_inside(pid, args[0], "sendfile")

    # ---- barriers
    def _on_fsync(self, pid, args, result):
        _, _, desc = self._description(pid, args[0])
        if desc is None:
            return
        if desc.is_dir:
            self.ops.append(Op("dirsync", dir=desc.ino, path=self.fs.path_of(desc.ino)))
        else:
            self.ops.append(Op("fsync", ino=desc.ino, path=self.fs.path_of(desc.ino)))

    _on_fdatasync = _on_fsync

    def _on_sync_file_range(self, pid, args, result):
        # Flushes data without the size or any metadata: not a barrier in this model.
        pass

    def _on_syncfs(self, pid, args, result):
        self.unsupported.append("syncfs")

    def _on_sync(self, pid, args, result):
        self.unsupported.append("sync")

    # ---- names
    def _entry(self, path):
        """(folder inode, name) of a path inside the world, or None."""
        if not self.inside(path):
            return None
        parent = self.fs.lookup(self.rel(os.path.dirname(path)))
        return (parent, os.path.basename(path)) if parent is not None else None

    def _rename(self, old, new):
        source, target = self._entry(old), self._entry(new)
        if source is None and target is None:
            return
        if source is None or target is None:
            self.unsupported.append("rename across the world's edge: %s -> %s" % (old, new))
            return
        self.emit(Op("rename", dir=source[0], name=source[1], dir2=target[0], name2=target[1],
                     path=self.rel(old) + " -> " + self.rel(new)))

    def _on_rename(self, pid, args, result):
        self._rename(_path_arg("AT_FDCWD", args[0]), _path_arg("AT_FDCWD", args[1]))

    def _on_renameat(self, pid, args, result):
        self._rename(_path_arg(args[0], args[1]), _path_arg(args[2], args[3]))

    def _on_renameat2(self, pid, args, result):
        if len(args) > 4 and "RENAME_EXCHANGE" in args[4]:
            self.unsupported.append("RENAME_EXCHANGE")
        self._on_renameat(pid, args, result)

    def _link(self, old, new):
        target = self._entry(new)
        if target is None:
            return
        ino = self.fs.lookup(self.rel(old)) if self.inside(old) else None
        if ino is None:
            self.unsupported.append("link from outside the world: " + old)
            return
        self.emit(Op("link", dir=target[0], name=target[1], ino=ino, path=self.rel(new)))

    def _on_link(self, pid, args, result):
        self._link(_path_arg("AT_FDCWD", args[0]), _path_arg("AT_FDCWD", args[1]))

    def _on_linkat(self, pid, args, result):
        self._link(_path_arg(args[0], args[1]), _path_arg(args[2], args[3]))

    def _symlink(self, text, new):
        target = self._entry(new)
        if target is not None:
            self.emit(Op("symlink", dir=target[0], name=target[1], ino=self.fs.new_ino(),
                         target=text, path=self.rel(new)))

    def _on_symlink(self, pid, args, result):
        self._symlink(_string(args[0]).decode("utf-8", "surrogateescape"), _path_arg("AT_FDCWD", args[1]))

    def _on_symlinkat(self, pid, args, result):
        self._symlink(_string(args[0]).decode("utf-8", "surrogateescape"), _path_arg(args[1], args[2]))

    def _unlink(self, path):
        entry = self._entry(path)
        if entry is not None:
            self.emit(Op("unlink", dir=entry[0], name=entry[1], path=self.rel(path)))

    def _on_unlink(self, pid, args, result):
        self._unlink(_path_arg("AT_FDCWD", args[0]))

    _on_rmdir = _on_unlink

    def _on_unlinkat(self, pid, args, result):
        self._unlink(_path_arg(args[0], args[1]))

    def _mkdir(self, path, mode):
        entry = self._entry(path)
        if entry is not None:
            self.emit(Op("mkdir", dir=entry[0], name=entry[1], ino=self.fs.new_ino(),
                         mode=int(mode, 8) & 0o7777 & ~self.umask, path=self.rel(path)))

    def _on_mkdir(self, pid, args, result):
        self._mkdir(_path_arg("AT_FDCWD", args[0]), args[1])

    def _on_mkdirat(self, pid, args, result):
        self._mkdir(_path_arg(args[0], args[1]), args[2])

    def _chmod(self, ino, mode, path):
        self.emit(Op("chmod", ino=ino, mode=int(mode, 8) & 0o7777, path=path))

    def _on_chmod(self, pid, args, result):
        path = _path_arg("AT_FDCWD", args[0])
        if self.inside(path):
            self._chmod(self.fs.lookup(self.rel(path)), args[1], self.rel(path))

    def _on_fchmodat(self, pid, args, result):
        path = _path_arg(args[0], args[1])
        if self.inside(path):
            self._chmod(self.fs.lookup(self.rel(path)), args[2], self.rel(path))

    def _on_fchmod(self, pid, args, result):
        _, _, desc = self._description(pid, args[0])
        if desc is not None:
            self._chmod(desc.ino, args[1], self.fs.path_of(desc.ino))


def record(world_root, log_path, initial):
    """The operations of a finished strace log, and the world they leave when all reach the disk."""
    recorder = Recorder(world_root, initial)
    ops = recorder.read(log_path)
    if recorder.unsupported:
        raise TraceError("calls the model does not cover: " + "; ".join(sorted(set(recorder.unsupported))))
    return ops, recorder.fs
