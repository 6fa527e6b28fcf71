// A small W3C WebDriver client over Node's fetch, talking to WebKitWebDriver, which starts the
// program itself (the binary given in the session's browser options).
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { until } from './desktop.mjs';

// A TCP port on 127.0.0.1 that was free a moment ago.
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// `extraEnv` reaches the program too: the driver starts it with its own environment. With
// `onError`, the driver's error output (which the program inherits) is handed to it in pieces.
export async function startDriver(desktop, extraEnv = {}, { onError } = {}) {
  const port = await freePort();
  const driver = spawn(process.env.QUORVEL_WEBDRIVER ?? 'WebKitWebDriver', [`--port=${port}`], {
    env: { ...desktop.programEnv(), ...extraEnv },
    stdio: ['ignore', 'ignore', onError ? 'pipe' : 'ignore'],
  });
  if (onError) driver.stderr.on('data', onError);
  const base = `http://127.0.0.1:${port}`;
  await until('WebKitWebDriver', async () => (await fetch(`${base}/status`)).ok, { timeout: 20000 });
  return {
    base,
    async stop() {
      driver.kill();
      await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once('exit', resolve)));
    },
  };
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) {
    const error = new Error(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
    error.webdriver = answer.value;
    throw error;
  }
  return answer.value;
}

export async function newSession(driver, binary, args = []) {
  const created = await request(driver.base, 'POST', '/session', {
    capabilities: { alwaysMatch: { browserName: 'quorvel', 'webkitgtk:browserOptions': { binary, args } } },
  });
  const path = `/session/${created.sessionId}`;
  const session = {
    capabilities: created.capabilities,
    get: (sub) => request(driver.base, 'GET', path + sub),
    post: (sub, body = {}) => request(driver.base, 'POST', path + sub, body),
    execute: (script, args = []) => request(driver.base, 'POST', `${path}/execute/sync`, { script, args }),
    executeAsync: (script, args = []) => request(driver.base, 'POST', `${path}/execute/async`, { script, args }),
    // W3C input actions (pointer and keys), then the release of everything still pressed.
    perform: async (actions) => {
      await request(driver.base, 'POST', `${path}/actions`, { actions });
      await request(driver.base, 'DELETE', `${path}/actions`);
    },
    end: () => request(driver.base, 'DELETE', path),
  };
  return session;
}
