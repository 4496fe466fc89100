// serve_site_tests.mjs: scripts/serve_site.mjs (what scripts/web.sh serves the pages with) as
// a command: a port that is taken is said in one line, without a stack trace.
//   node --test tests/scripts/serve_site_tests.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('../../scripts/serve_site.mjs', import.meta.url));

test('a port already in use ends the server with one line and status 1', async () => {
  const site = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-site-'));
  const holder = net.createServer();
  holder.listen(0, '127.0.0.1');
  await once(holder, 'listening');
  const port = holder.address().port;
  try {
    const run = spawnSync(process.execPath, [script, site, '--port', String(port)],
      { encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 1, run.stderr);
    assert.equal(run.stdout, '');
    assert.equal(run.stderr,
      `Cannot serve on http://127.0.0.1:${port}/: the port is already in use; choose another with --port N.\n`);
  } finally {
    holder.close();
    fs.rmSync(site, { recursive: true });
  }
});

test('a free port is served', async () => {
  const { serveSite } = await import(script);
  const site = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-site-'));
  fs.writeFileSync(path.join(site, 'index.html'), 'hello');
  const server = await serveSite(site, 0);
  try {
    const response = await fetch(server.url);
    assert.equal(response.status, 200);
    assert.equal(await response.text(), 'hello');
  } finally {
    await server.close();
    fs.rmSync(site, { recursive: true });
  }
});
