// serve_site.mjs: serves a folder of static pages on 127.0.0.1 (scripts/web.sh, the browser
// tests). node scripts/serve_site.mjs DIR [--port N]    (default port 8000; 0: any free port)
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.png': 'image/png', '.css': 'text/css; charset=utf-8',
};

// Serves the files under dir (no listings, nothing outside it) on 127.0.0.1; resolves to
// { url, close }.
export async function serveSite(dir, port = 0) {
  const root = fs.realpathSync(dir);
  const server = http.createServer((request, response) => {
    let file = null;
    try {
      const urlPath = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
      const wanted = path.resolve(root, '.' + (urlPath.endsWith('/') ? urlPath + 'index.html' : urlPath));
      const real = fs.realpathSync(wanted);
      if (real.startsWith(root + path.sep) && fs.statSync(real).isFile()) file = real;
    } catch {
      file = null; // a malformed or missing path
    }
    if (!file || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(file ? 405 : 404, { 'Content-Type': 'text/plain' });
      response.end(file ? 'method not allowed\n' : 'not found\n');
      return;
    }
    response.writeHead(200, {
      'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-cache',
    });
    if (request.method === 'HEAD') response.end();
    else fs.createReadStream(file).pipe(response);
  });
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: 'http://127.0.0.1:' + server.address().port + '/',
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [dir, flag, value] = process.argv.slice(2);
  const port = flag === '--port' ? Number(value) : 8000;
  if (!dir || (flag !== undefined && flag !== '--port') || !Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: node scripts/serve_site.mjs DIR [--port N]');
    process.exit(2);
  }
  let site;
  try {
    site = await serveSite(dir, port);
  } catch (error) {
    // One line, no stack trace: a port in use is the common case (another server, or an
    // earlier web.sh still running).
    const why = error.code === 'EADDRINUSE' ? 'the port is already in use'
      : error.code === 'EACCES' ? 'not allowed to use this port'
        : error.message;
    console.error(`Cannot serve on http://127.0.0.1:${port}/: ${why}; choose another with --port N.`);
    process.exit(1);
  }
  console.log(`Serving ${dir} on ${site.url}: point a browser at ${site.url} (Ctrl-C stops).`);
  const stop = () => site.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
