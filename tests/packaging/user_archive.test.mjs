// The per-user archive as a user meets it: unpacked anywhere, install.sh puts Quorvel under
// ~/.local without root, the installed program starts under Xvfb with its window and ends with 0,
// and uninstall.sh takes everything away again: the home is as it was before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, statSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, findWindow, screenshot, closeWindow } from '../app/support/desktop.mjs';
import {
  run, SHARED_FILES, scratch, unpackArchive, tree, execProgram, userEnv, start,
} from './support/packages.mjs';

// A home whose name needs quoting in a desktop entry: a space, a quotation mark and a dollar sign.
function makeHome(work) {
  const home = join(work, 'home of "Ann" $HOME');
  mkdirSync(home);
  return home;
}

test('install.sh installs into the home, the program starts and ends with 0, uninstall.sh leaves the home as it was',
  { timeout: 300000 }, async () => {
    const work = scratch('user-archive');
    const desktop = await startDesktop();
    let program;
    try {
      const home = makeHome(work);
      const env = userEnv(home, work, desktop.display);
      const before = tree(home);
      mkdirSync(join(work, 'unpacked'));
      const folder = await unpackArchive(join(work, 'unpacked'));

      const installed = await run('sh', [join(folder, 'install.sh')], { env, cwd: work });
      const bin = join(home, '.local/bin/quorvel');
      const data = join(home, '.local/share');
      assert.match(installed.stdout, /Quorvel is installed/);
      assert.ok(readFileSync(bin).equals(readFileSync(join(folder, 'bin/quorvel'))), 'the program in ~/.local/bin');
      assert.equal(statSync(bin).mode & 0o777, 0o755);
      for (const file of SHARED_FILES.filter((f) => !f.endsWith('.desktop'))) {
        assert.ok(readFileSync(join(data, file)).equals(readFileSync(join(folder, 'share', file))), file);
      }
      // The launcher starts the installed program by its full path, quoted by the desktop entry rules.
      const entryFile = join(data, 'applications/app.quorvel.desktop');
      const entry = readFileSync(entryFile, 'utf8');
      assert.equal(execProgram(entry), bin);
      await run('desktop-file-validate', [entryFile]);
      assert.equal(entry.replace(/^Exec=.*$/m, 'Exec=quorvel'), readFileSync(join(folder, 'share/applications/app.quorvel.desktop'), 'utf8'));
      assert.deepEqual(tree(home).filter((e) => !before.includes(e)).filter((e) => e.startsWith('file ')).sort(), [
        'file .local/bin/quorvel', ...SHARED_FILES.map((f) => `file .local/share/${f}`),
      ].sort(), 'install.sh writes nothing else');

      // Installing again (a newer archive over an older one) replaces the files in place.
      await run('sh', [join(folder, 'install.sh')], { env, cwd: work });
      assert.ok(readFileSync(bin).equals(readFileSync(join(folder, 'bin/quorvel'))));

      // The program the launcher names starts and shows its window; closing it ends it with 0.
      program = start(execProgram(entry), env);
      const id = await findWindow(desktop, 'Quorvel');
      const shot = await screenshot(desktop, id, 'packaging-user-archive-main');
      assert.ok(shot.colours > 2, 'the page is rendered');
      await closeWindow(desktop, id);
      assert.deepEqual(await program.exited, { code: 0, signal: null }, program.output());
      assert.ok(existsSync(join(data, 'app.quorvel/.window-state.json')), 'the program wrote its data folder');

      // Uninstalling keeps the user's data unless asked to purge it.
      const removed = await run('sh', [join(folder, 'uninstall.sh')], { env, cwd: work });
      assert.match(removed.stdout, /Its data folder stays/);
      assert.deepEqual(tree(home).filter((e) => !before.includes(e)).filter((e) => e.startsWith('file ')),
        ['file .local/share/app.quorvel/.window-state.json']);
      await run('sh', [join(folder, 'uninstall.sh'), '--purge'], { env, cwd: work });
      assert.deepEqual(tree(home), before, 'nothing is left behind');
      await assert.rejects(run('sh', [join(folder, 'uninstall.sh'), '--everything'], { env }), /usage/);
    } finally {
      program?.child.kill();
      await desktop.stop();
      rmSync(work, { recursive: true, force: true });
    }
  });
