"""What the scenarios run against: a signing key made with the real minisign tool, releases signed
with it, the loopback HTTPS test server (quorvel-test-https-server) serving them, and the real
quorvel-update-tool run in a world folder (data/, prog/, tmp/)."""

import base64
import json
import os
import shutil
import signal
import subprocess
import time

VERSION = "900.0.0"  # newer than any build of the program under test
OLD_PROGRAM = "/bin/true"  # exits 0
NEW_PROGRAM = "/bin/false"  # exits 1: the signed release
PROGRAM_MODE = 0o755

# How long one run of the update tool may take before the state counts as hanging.
TOOL_SECONDS = 60


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Releases:
    """The key, the signed manifests and the package, in `folder`."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.public_file = os.path.join(folder, "key.pub")
        self.secret_file = os.path.join(folder, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", self.public_file, "-s", self.secret_file],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.public_key = base64.b64encode(read(self.public_file)).decode()
        self.old_program = read(OLD_PROGRAM)
        self.new_program = read(NEW_PROGRAM)
        self.package = self.write("p.bin", self.new_program)
        self.package_signature = self.sign(self.package, "version:" + VERSION)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def sign(self, path, comment):
        subprocess.run(["minisign", "-S", "-s", self.secret_file, "-m", path, "-x", path + ".minisig",
                        "-t", comment], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return base64.b64encode(read(path + ".minisig")).decode()

    def manifest(self, name, package_url, signed_at=None):
        """Writes a manifest offering VERSION at `package_url`; signed when `signed_at` is given."""
        text = json.dumps({"version": VERSION, "notes": "crash states",
                           "platforms": {"linux-x86_64": {"url": package_url,
                                                          "signature": self.package_signature}}})
        path = self.write(name, text.encode())
        if signed_at is not None:
            self.sign(path, "timestamp:%d\texpires:%d" % (signed_at, signed_at + 14 * 86400))
        return path


class Server:
    """quorvel-test-https-server with a script of routes that can be replaced while it runs."""

    def __init__(self, build_dir, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.script_path = os.path.join(folder, "script.json")
        self.routes = {}
        self._write()
        self.process = subprocess.Popen(
            [os.path.join(build_dir, "quorvel-test-https-server"), self.script_path, "--cert-dir",
             os.path.join(folder, "certs")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = json.loads(self.process.stdout.readline())
        self.url, self.ca = ready["url"], ready["ca"]

    def route(self, path, answers):
        self.routes[path] = answers

    def _write(self):
        temporary = self.script_path + ".new"
        with open(temporary, "w") as f:
            json.dump({"routes": self.routes}, f)
        os.replace(temporary, self.script_path)

    def publish(self):
        """Puts the routes in place (and starts every route's answer list afresh)."""
        self._write()
        # The server looks at the script's modification time; make the change visible to it.
        later = time.time() + 1
        os.utime(self.script_path, (later, later))
        time.sleep(0.05)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Tool:
    def __init__(self, build_dir, releases, server):
        self.exe = os.path.join(build_dir, "quorvel-update-tool")
        self.releases, self.server = releases, server

    def env(self, world):
        env = dict(os.environ)
        env.update({"XDG_DATA_HOME": os.path.join(world, "data"), "TMPDIR": os.path.join(world, "tmp"),
                    "HOME": os.path.join(world, "home"), "SSL_CERT_FILE": self.server.ca,
                    "ASAN_OPTIONS": "detect_leaks=0"})
        return env

    def command(self, world, steps):
        return [self.exe, "pubkey=" + self.releases.public_key] + [
            step.replace("{program}", program_path(world)) for step in steps]

    def run(self, world, steps):
        done = subprocess.run(self.command(world, steps), env=self.env(world), capture_output=True,
                              text=True, timeout=TOOL_SECONDS)
        return done.stdout


def program_path(world):
    return os.path.join(world, "prog", "quorvel")


def data_dir(world):
    return os.path.join(world, "data", "app.quorvel")


def new_world(path, releases, settings_url):
    """An installed old program, an empty temporary folder, a data folder pointing at `settings_url`."""
    if os.path.exists(path):
        shutil.rmtree(path)
    for folder in ("prog", "tmp", "home", "data/app.quorvel"):
        os.makedirs(os.path.join(path, folder))
    with open(program_path(path), "wb") as f:
        f.write(releases.old_program)
    os.chmod(program_path(path), PROGRAM_MODE)
    point_at(path, settings_url)


def point_at(world, manifest_url):
    os.makedirs(data_dir(world), exist_ok=True)
    with open(os.path.join(data_dir(world), "update-settings.json"), "w") as f:
        json.dump({"endpoints": [manifest_url]}, f)
