// The real program ending while its update flow is busy: the automatic check finds a release,
// the automatic download stalls on the loopback HTTPS server, and the user closes the main
// window. The process must be gone at once (within two seconds) with exit code 0, nothing staged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, launch, findWindow, closeWindow, until } from './support/desktop.mjs';
import { freePort, startServer, writeUpdateSettings } from './support/update_release.mjs';

const binaryDir = process.env.QUORVEL_BINARY_DIR;

const serverExe = binaryDir ? join(binaryDir, 'quorvel-test-https-server') : undefined;
const skip = serverExe && existsSync(serverExe) ? false : 'the test HTTPS server program is not built';

// Under CI a layer that cannot start is a failure, never a quiet skip.
if (skip && process.env.CI === 'true') throw new Error(`cannot run under CI: ${skip}`);

test('closing the main window during a stalled download ends the program within 2 s with 0', { skip, timeout: 180000 }, async (t) => {
  const work = mkdtempSync(join(tmpdir(), 'quorvel-program-end-'));
  const port = await freePort();
  const url = `https://127.0.0.1:${port}`;
  // Any release newer than this build; the signature never gets looked at, the package never ends.
  const manifest = { version: '99.0.0', notes: '', platforms: { 'linux-x86_64': { url: `${url}/p.bin`, signature: 'c2lnbmF0dXJl' } } };
  const server = await startServer(serverExe, work, {
    '/latest.json': { body: JSON.stringify(manifest), headers: { 'Content-Type': 'application/json' } },
    '/p.bin': { body: 'x'.repeat(65536), split_at: 16, stall_ms: 120000, headers: { 'Content-Type': 'application/octet-stream' } },
  }, port);
  const desktop = await startDesktop();
  let program;
  try {
    writeUpdateSettings(desktop.appDataDir, `${url}/latest.json`);
    program = launch(desktop, [], { SSL_CERT_FILE: server.ca });
    const id = await findWindow(desktop, 'Quorvel');
    await until('the package request', async () => server.requests().some((r) => r.target === '/p.bin'), { timeout: 90000 });
    await new Promise((resolve) => setTimeout(resolve, 500));  // the body has begun and stalls

    const closedAt = Date.now();
    await closeWindow(desktop, id);
    const ended = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r('still running'), 10000))]);
    const took = Date.now() - closedAt;
    assert.deepEqual(ended, { code: 0, signal: null }, program.output());
    t.diagnostic(`the program ended ${took} ms after the close`);
    assert.ok(took < 2000, `the program took ${took} ms to end`);
    assert.equal(existsSync(join(desktop.appDataDir, 'pending-update')), false, 'nothing staged');
  } finally {
    await program?.stop();
    await desktop.stop();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
