// The packages `packaging.build` made, and helpers to unpack, install and compare them.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, chownSync, lstatSync, mkdirSync, mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { promisify } from 'node:util';

export const run = promisify(execFile);

const env = process.env;
export const version = env.QUORVEL_VERSION;
export const packagesDir = env.QUORVEL_PACKAGES;
export const debFile = packagesDir && join(packagesDir, env.QUORVEL_DEBIAN_FILE ?? '');
export const archiveName = env.QUORVEL_ARCHIVE_NAME;
export const archiveFile = packagesDir && join(packagesDir, `${archiveName}.tar.gz`);

export const PACKAGE_MANAGER_TEXT = "A new version is available. This copy of Quorvel is updated by your system's package manager.";

// The icons both packages carry, under share/.
export const ICONS = [
  'icons/hicolor/32x32/apps/quorvel.png',
  'icons/hicolor/128x128/apps/quorvel.png',
  'icons/hicolor/128x128@2/apps/quorvel.png',
  'icons/hicolor/256x256/apps/quorvel.png',
  'icons/hicolor/scalable/apps/quorvel.svg',
];
export const SHARED_FILES = ['applications/app.quorvel.desktop', 'metainfo/app.quorvel.metainfo.xml', ...ICONS];

// A scratch folder every user may pass through: the per-user tests run their commands as USER.
export function scratch(name) {
  const dir = mkdtempSync(join(tmpdir(), `quorvel-${name}-`));
  chmodSync(dir, 0o755);
  return dir;
}

// The per-user install is a user's, not root's (install.sh refuses root with another user's home),
// so those tests run install.sh, the program and uninstall.sh as an unprivileged user. `nobody`
// needs no account to be made; the tests run as root and hand that user its home.
export const USER = { uid: 65534, gid: 65534 };

// Gives `path` and everything under it to USER.
export function handToUser(path) {
  const info = lstatSync(path);
  if (info.isDirectory()) for (const name of readdirSync(path)) handToUser(join(path, name));
  chownSync(path, USER.uid, USER.gid);
}

// Unpacks the per-user archive into `dir`; answers the folder it holds.
export async function unpackArchive(dir, file = archiveFile) {
  await run('tar', ['-xzf', file, '-C', dir]);
  return join(dir, archiveName);
}

// Every entry under `root` as "<kind> <relative path>", sorted: what a home holds.
export function tree(root) {
  const entries = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const info = lstatSync(path);
      const kind = info.isSymbolicLink() ? 'link' : info.isDirectory() ? 'dir' : 'file';
      entries.push(`${kind} ${relative(root, path)}`);
      if (kind === 'dir') walk(path);
    }
  };
  walk(root);
  return entries.sort();
}

// The program path in a desktop entry's Exec line, undoing the quoting install.sh applies (string
// escapes first, then the quoted argument's).
export function execProgram(entry) {
  const line = entry.split('\n').find((l) => l.startsWith('Exec='));
  let value = line.slice('Exec='.length).replace(/\\(.)/g, (_, c) => ({ s: ' ', n: '\n', t: '\t', r: '\r', '\\': '\\' })[c] ?? `\\${c}`);
  if (!value.startsWith('"')) return value.split(' ')[0];
  let out = '';
  for (let i = 1; i < value.length; i += 1) {
    const c = value[i];
    if (c === '\\') out += value[++i];
    else if (c === '"') return out.replace(/%%/g, '%');
    else out += c;
  }
  throw new Error(`unterminated quoted Exec value: ${line}`);
}

// The variables a session would have; caches and runtime files live outside the home so that the
// comparison sees only what the packages and the program put into it.
export function userEnv(home, work, display, extra = {}) {
  const outside = join(work, 'session');
  mkdirSync(join(outside, 'runtime'), { recursive: true, mode: 0o700 });
  handToUser(outside);
  const env = {
    PATH: process.env.PATH, HOME: home, DISPLAY: display, XDG_RUNTIME_DIR: join(outside, 'runtime'),
    XDG_CACHE_HOME: join(outside, 'cache'), XDG_CONFIG_HOME: join(outside, 'config'), MESA_SHADER_CACHE_DISABLE: 'true',
  };
  return { ...env, ...extra };
}

// Starts `program` with exactly `env` (as `user` when given: { uid, gid }); its output is kept for
// failure messages.
export function start(program, env, user = {}) {
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'], ...user });
  let output = '';
  child.stdout.on('data', (c) => (output += c));
  child.stderr.on('data', (c) => (output += c));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited, output: () => output };
}
