"""The recorded runs and what must hold in every crash state of each.

Each scenario prepares a world (untraced), names the update-tool steps that are recorded, and
checks a materialised crash state:
- the program file is the old program or the new one, complete, with its mode, and it runs;
- at the next start (the start-up step) it still is, and nothing but the signed release was
  installed (the only bytes that can come out as the new program are the signed package's);
- what the run had acknowledged before the power went (a "ready", a "restart", an accepted
  signed manifest) is not undone;
- update-trust.json is the old record or the new one, and never lets an unsigned (or, once a
  newer one was accepted, an older) manifest through after a signed one was accepted;
- no later update is blocked for ever: a check, download and start from that state install the
  release.
"""

import os
import subprocess
import time

import world as W
from model import snapshot
from recorder import strace_command

TRUST_FILE = "data/app.quorvel/update-trust.json"
STAGED_PACKAGE = "data/app.quorvel/pending-update/package.bin"


def program_state(state_world, releases):
    """'old' or 'new' when the program file is one of them, complete, with its mode and running."""
    path = W.program_path(state_world)
    if not os.path.isfile(path):
        return "missing"
    data = W.read(path)
    mode = os.stat(path).st_mode & 0o7777
    try:
        code = subprocess.run([path], timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    except OSError as error:
        code = "not runnable (%s)" % error.strerror
    if data == releases.old_program and code == 0 and mode == W.PROGRAM_MODE:
        return "old"
    if data == releases.new_program and code == 1 and mode == W.PROGRAM_MODE:
        return "new"
    return "damaged (%d bytes, %s, mode %o, exit %s)" % (
        len(data), "old bytes" if data == releases.old_program else
        "new bytes" if data == releases.new_program else "other bytes", mode, code)


def check_accepted(output):
    return '"status":"available"' in output or '"status":"ready"' in output


class Scenario:
    name = ""
    manifest = "/plain.json"  # what the world's settings name while recording
    follow_up_manifest = "/plain.json"  # what the later update is fetched from
    steps = []
    # Folders of the prepared world that count as just made by the run's own process, not flushed.
    not_yet_durable = []

    def __init__(self, ctx):
        self.ctx = ctx
        self.initial_trust = None
        self.final_trust = None

    def prepare(self, world):
        W.new_world(world, self.ctx.releases, self.ctx.server.url + self.manifest)

    def record(self, world, log):
        """Runs the recorded steps under strace; answers what they printed."""
        command = strace_command(log, self.ctx.tool.command(world, self.steps))
        return subprocess.run(command, env=self.ctx.tool.env(world), capture_output=True, text=True,
                              timeout=W.TOOL_SECONDS * 4).stdout

    def recorded(self, world):
        """Called after the recording with the world as the run left it."""
        self.final_trust = _read_optional(os.path.join(world, TRUST_FILE))

    # What the acknowledged output requires of the program right away, and after the next start.
    def required_now(self, acknowledged):
        return None

    def required_after_start(self, acknowledged):
        return self.required_now(acknowledged)

    def extra_checks(self, state_world, acknowledged, faults):
        pass

    def check(self, state_world, acknowledged):
        """Faults of one materialised crash state (empty when it is sound)."""
        ctx, faults = self.ctx, []
        raw = program_state(state_world, ctx.releases)
        if raw not in ("old", "new"):
            faults.append("program file after the power cut: " + raw)
        elif self.required_now(acknowledged) not in (None, raw):
            faults.append("program file after the power cut is the %s one, but the run had printed %r"
                          % (raw, acknowledged.strip().splitlines()[-1]))
        trust = _read_optional(os.path.join(state_world, TRUST_FILE))
        if trust not in (self.initial_trust, self.final_trust):
            faults.append("update-trust.json is neither the old record nor the new one: %r" % trust[:200])
        staged = _read_optional(os.path.join(state_world, STAGED_PACKAGE))
        start = ctx.tool.run(state_world, ["startup={program}"])
        after = program_state(state_world, ctx.releases)
        if "restart" in start.split() and staged != ctx.releases.new_program:
            faults.append("the next start installed a staged package that is not the signed one (%s bytes)"
                          % (len(staged) if staged is not None else "no"))
        if after not in ("old", "new"):
            faults.append("program file after the next start (%s): %s" % (start.strip(), after))
        elif self.required_after_start(acknowledged) not in (None, after):
            faults.append("after the next start (%s) the program is the %s one, but the run had printed %r"
                          % (start.strip(), after, acknowledged.strip().splitlines()[-1]))
        self.extra_checks(state_world, acknowledged, faults)
        faults.extend(ctx.follow_up(state_world, self.follow_up_manifest))
        return faults


def _read_optional(path):
    try:
        return W.read(path)
    except FileNotFoundError:
        return None


class DownloadWithCutAndResume(Scenario):
    name = "download with a cut and a resume"
    manifest = follow_up_manifest = "/cut.json"
    steps = ["check", "download", "check", "download"]

    def prepare(self, world):
        super().prepare(world)
        self.ctx.restart_cut_route()

    def required_after_start(self, acknowledged):
        return "new" if '"status":"ready"' in acknowledged else None


class DownloadStartedOverAfterAChange(Scenario):
    """The resumed request names the old validator; the server's file changed meanwhile, so it
    answers 200 with the whole body and the part file starts over through the same handle."""

    name = "download started over after the file changed"
    manifest = follow_up_manifest = "/changed.json"
    steps = ["check", "download", "check", "download"]

    def prepare(self, world):
        super().prepare(world)
        self.ctx.restart_cut_route()

    def required_after_start(self, acknowledged):
        return "new" if '"status":"ready"' in acknowledged else None


class Staging(Scenario):
    name = "staging"
    steps = ["check", "download"]

    def required_after_start(self, acknowledged):
        return "new" if '"status":"ready"' in acknowledged else None


class StartupInstallation(Scenario):
    name = "start-up installation with the swap"
    steps = ["startup={program}"]

    def prepare(self, world):
        super().prepare(world)
        out = self.ctx.tool.run(world, ["check", "download"])
        if '"status":"ready"' not in out:
            raise RuntimeError("could not stage the release: " + out)

    def required_now(self, acknowledged):
        return "new" if "restart" in acknowledged.split() else None


class InstallationOnRequest(Scenario):
    name = "installation on request"
    steps = ["program={program}", "check", "download", "install"]

    def required_now(self, acknowledged):
        return "new" if "restart" in acknowledged.split() else None


class FirstSignedManifest(Scenario):
    name = "trust file: first signed manifest"
    manifest = follow_up_manifest = "/signed.json"
    steps = ["check"]

    def extra_checks(self, state_world, acknowledged, faults):
        required = self.initial_trust is not None or '"status":"available"' in acknowledged
        W.point_at(state_world, self.ctx.server.url + "/unsigned.json")
        out = self.ctx.tool.run(state_world, ["check"])
        if required and check_accepted(out):
            faults.append("an unsigned manifest was accepted after a signed one: " + out.strip())
        W.point_at(state_world, self.ctx.server.url + self.manifest)


class FirstSignedManifestInANewDataFolder(FirstSignedManifest):
    """A first start: the data folder was made by this start (the update lock makes it) and is
    not flushed yet when the first signed manifest is accepted. (The settings file that points the
    tool at the test server is then part of the new folder too; the checks write it again.)"""

    name = "trust file: first signed manifest, new data folder"
    not_yet_durable = ["data/app.quorvel"]


class RaisedTrust(FirstSignedManifest):
    name = "trust file: a newer signed manifest"

    def prepare(self, world):
        W.new_world(world, self.ctx.releases, self.ctx.server.url + "/older-signed.json")
        out = self.ctx.tool.run(world, ["check"])
        if '"status":"available"' not in out:
            raise RuntimeError("the older signed manifest was refused: " + out)
        self.initial_trust = W.read(os.path.join(world, TRUST_FILE))
        W.point_at(world, self.ctx.server.url + self.manifest)

    def extra_checks(self, state_world, acknowledged, faults):
        super().extra_checks(state_world, acknowledged, faults)
        if '"status":"available"' in acknowledged:
            W.point_at(state_world, self.ctx.server.url + "/older-signed.json")
            out = self.ctx.tool.run(state_world, ["check"])
            if check_accepted(out):
                faults.append("an older signed manifest was accepted after a newer one: " + out.strip())
            W.point_at(state_world, self.ctx.server.url + self.manifest)


class GeometrySave(Scenario):
    """The real program saves its main window's geometry when it ends."""

    name = "geometry save on exit"
    geometry_file = "data/app.quorvel/.window-state.json"

    def program_env(self, world):
        outside = os.path.join(self.ctx.work, "gui-home")
        for folder in ("config", "cache", "runtime"):
            os.makedirs(os.path.join(outside, folder), mode=0o700, exist_ok=True)
        return dict(os.environ, HOME=outside, XDG_DATA_HOME=os.path.join(world, "data"),
                    XDG_CONFIG_HOME=os.path.join(outside, "config"), XDG_CACHE_HOME=os.path.join(outside, "cache"),
                    XDG_RUNTIME_DIR=os.path.join(outside, "runtime"), TMPDIR=os.path.join(world, "tmp"),
                    SSL_CERT_FILE=self.ctx.server.ca, MESA_SHADER_CACHE_DISABLE="true")

    def prepare(self, world):
        W.new_world(world, self.ctx.releases, self.ctx.server.url + "/none")
        self.ctx.desktop().run_program([self.ctx.program], self.program_env(world))
        self.old_geometry = _read_optional(os.path.join(world, self.geometry_file))
        if self.old_geometry is None:
            raise RuntimeError("the program wrote no geometry file")

    def record(self, world, log):
        self.ctx.desktop().run_program(strace_command(log, [self.ctx.program]), self.program_env(world),
                                       resize_to=(700, 500))
        return ""

    def recorded(self, world):
        self.new_geometry = _read_optional(os.path.join(world, self.geometry_file))
        if self.new_geometry is None or self.new_geometry == self.old_geometry:
            raise RuntimeError("the resized window saved no new geometry")

    def check(self, state_world, acknowledged):
        faults = []
        geometry = _read_optional(os.path.join(state_world, self.geometry_file))
        if geometry not in (self.old_geometry, self.new_geometry):
            faults.append("geometry file neither old nor new: %r" % (geometry[:200] if geometry else geometry))
        if program_state(state_world, self.ctx.releases) != "old":
            faults.append("the program file changed")
        return faults


class FirstGeometrySave(GeometrySave):
    """The first end of the program: no geometry file yet, so "absent" (the defaults) is the old one."""

    name = "geometry save on the first exit"

    def prepare(self, world):
        W.new_world(world, self.ctx.releases, self.ctx.server.url + "/none")
        self.old_geometry = None


UPDATE_SCENARIOS = [DownloadWithCutAndResume, DownloadStartedOverAfterAChange, Staging, StartupInstallation, InstallationOnRequest,
                    FirstSignedManifest, FirstSignedManifestInANewDataFolder, RaisedTrust]


class Context:
    """The releases, the server and the tool every scenario shares, and the follow-up cache."""

    def __init__(self, build_dir, work):
        self.work = work
        self.program = os.path.join(build_dir, "quorvel")
        self._desktop = None
        self.releases = W.Releases(os.path.join(work, "releases"))
        self.server = W.Server(build_dir, os.path.join(work, "server"))
        self.tool = W.Tool(build_dir, self.releases, self.server)
        self.follow_ups = {}
        r, url = self.releases, self.server.url
        now = int(time.time())
        for name, route, signed_at in (("plain.json", "/p.bin", None), ("cut.json", "/cut.bin", None),
                                       ("changed.json", "/changed.bin", None),
                                       ("unsigned.json", "/p.bin", None), ("signed.json", "/p.bin", now),
                                       ("older-signed.json", "/p.bin", now - 3600)):
            path = r.manifest(name, url + route, signed_at)
            self.server.route("/" + name, {"body_file": path})
            if signed_at is not None:
                self.server.route("/" + name + ".minisig", {"body_file": path + ".minisig"})
        self.server.route("/none", {"status": 204})
        self.server.route("/p.bin", {"body_file": r.package, "etag": '"p1"', "ranges": True})
        self.restart_cut_route()

    def restart_cut_route(self):
        """The package routes whose first answer is cut after 20000 bytes; later ones serve ranges
        (of the same file, or of a changed one: another validator)."""
        whole = {"body_file": self.releases.package, "etag": '"c1"', "ranges": True}
        self.server.route("/cut.bin", [dict(whole, drop="mid_body", split_at=20000), whole])
        changed = dict(whole, etag='"c2"')
        self.server.route("/changed.bin", [dict(whole, drop="mid_body", split_at=20000), changed])
        self.server.publish()

    def follow_up(self, state_world, manifest):
        """A later check, download and start from this state must install the release."""
        W.point_at(state_world, self.server.url + manifest)
        key = (manifest, snapshot(state_world).canonical())
        if key not in self.follow_ups:
            out = self.tool.run(state_world, ["startup={program}", "check", "download", "startup={program}"])
            state = program_state(state_world, self.releases)
            self.follow_ups[key] = [] if state == "new" else [
                "a later update does not install (%s): %s" % (state, " | ".join(out.strip().splitlines()))]
        return self.follow_ups[key]

    def desktop(self):
        if self._desktop is None:
            from desktop import Desktop

            self._desktop = Desktop()
        return self._desktop

    def stop(self):
        self.server.stop()
        if self._desktop is not None:
            self._desktop.stop()
