// Shared fixture of the browser tests: a kv-ui-host over a fresh
// configuration folder, Debian's Chromium, and small helpers to reach the
// host's test endpoints. Every wait is bounded; hosts still running when
// the process exits are killed.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const testdata = path.join(here, 'testdata');
const hostBinary =
  process.env.KV_UI_HOST || path.resolve(here, '../../build/h-uihost/bin/kv-ui-host');

const live = new Set();
process.on('exit', () => {
  for (const child of live) child.kill('SIGKILL');
});

// A promise that rejects after `ms` with `what` in its message.
function within(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Polls `fn` until it returns a truthy value or `ms` pass.
export async function waitFor(fn, ms = 10000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what}: not met within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts kv-ui-host over fakes, or over the real system with `system`
// (the lab). Options: scenario (object), targets (file), manifest and home
// (release channel addresses), presenceDelayMs, configDir (to reuse one),
// pageDir.
export async function startHost(opts = {}) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'kv-ui-'));
  const configDir = opts.configDir || path.join(scratch, 'config');
  mkdirSync(configDir, { recursive: true });
  const args = [opts.system ? '--system' : '--fake', '--config-dir', configDir, '--targets',
    opts.targets || path.join(testdata, 'targets.json'), '--max-seconds', '600',
    '--presence-delay-ms', String(opts.presenceDelayMs ?? 3600000)];
  if (opts.scenario) {
    const file = path.join(scratch, 'scenario.json');
    writeFileSync(file, JSON.stringify(opts.scenario));
    args.push('--scenario', file);
  }
  if (opts.manifest) args.push('--release-manifest', opts.manifest);
  if (opts.home) args.push('--release-home', opts.home);
  if (opts.pageDir || process.env.KV_UI_PAGE_DIR) {
    args.push('--page-dir', opts.pageDir || process.env.KV_UI_PAGE_DIR);
  }
  const child = spawn(hostBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  live.add(child);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const firstLine = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve(out.slice(0, nl));
    });
    child.on('error', reject);
    exited.then((code) => reject(new Error(`kv-ui-host exited (${code}): ${stderr}`)));
  });
  let url;
  try {
    url = await within(firstLine, 30000, 'kv-ui-host start');
  } catch (err) {
    child.kill('SIGKILL');
    live.delete(child);
    rmSync(scratch, { recursive: true, force: true });
    throw err;
  }
  const u = new URL(url);
  const token = u.searchParams.get('token');
  const origin = u.origin;

  async function request(method, p, body) {
    const res = await fetch(origin + p, {
      method,
      headers: { 'X-Kestrovan-Token': token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
      signal: AbortSignal.timeout(60000),
    });
    const text = await res.text();
    return { status: res.status, text, json: () => JSON.parse(text) };
  }

  const host = {
    url, token, origin, configDir, scratch,
    get stderr() { return stderr; },
    request,
    // A bound operation, as the page calls it; throws on a rejected call.
    async call(name, ...args) {
      const r = await request('POST', '/call/' + name, args);
      if (r.status !== 200) throw new Error(`${name}: ${r.status} ${r.text}`);
      return r.json();
    },
    async emit(event, payload) {
      const r = await request('POST', '/test/emit/' + event, payload);
      if (r.status !== 200) throw new Error(`emit ${event}: ${r.status} ${r.text}`);
    },
    async calls(name) {
      const all = (await request('GET', '/test/calls')).json();
      return name ? all.filter((c) => c.name === name) : all;
    },
    async opened() { return (await request('GET', '/test/opened')).json(); },
    async info() { return (await request('GET', '/test/info')).json(); },
    async release() { await request('POST', '/test/release', ''); },
    // Event streams open now and opened since the start.
    async streams() { return (await request('GET', '/test/streams')).json(); },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        try {
          await within(exited, 15000, 'kv-ui-host stop');
        } catch {
          child.kill('SIGKILL');
          await within(exited, 5000, 'kv-ui-host kill').catch(() => {});
        }
      }
      live.delete(child);
      if (!opts.keepScratch) rmSync(scratch, { recursive: true, force: true });
      // A host that does not stop cleanly (a sanitizer report, a hang) fails
      // the test that used it.
      if (child.exitCode !== 0) {
        throw new Error(`kv-ui-host ended with ${child.exitCode ?? child.signalCode}: ${stderr}`);
      }
    },
  };
  return host;
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
}

// Opens the page of `host` in a new tab of `context` and waits until the
// page's event stream is connected (so events sent afterwards reach it).
// The tab's console and script errors are collected on `page.kv`.
export async function openPage(context, host) {
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const kv = { console: [], errors: [] };
  page.kv = kv;
  page.on('console', (m) => kv.console.push(m.text()));
  page.on('pageerror', (e) => kv.errors.push(String(e)));
  const before = (await host.streams()).opened;
  await page.goto(host.url);
  await waitFor(async () => (await host.streams()).opened > before, 10000, 'event stream opened');
  return page;
}

// Everything a test needs: a host, a browser and a page; `done` tears down.
export async function session(opts = {}) {
  const host = await startHost(opts);
  let browser;
  try {
    browser = await launchBrowser();
    const context = await browser.newContext();
    const page = await openPage(context, host);
    return {
      host, browser, context, page,
      async done() {
        await browser.close().catch(() => {});
        await host.stop();
      },
    };
  } catch (err) {
    if (browser) await browser.close().catch(() => {});
    await host.stop().catch(() => {});
    throw err;
  }
}

// The application's report folder (the default settings' one).
export async function reportFolder(host) {
  const s = await host.call('GetSettings');
  return s.reportFolder;
}

// Writes a report file into the report folder and returns its path.
export async function writeReport(host, name, report) {
  const folder = await reportFolder(host);
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, name);
  writeFileSync(file, JSON.stringify(report, null, 2));
  // A fixture the application cannot read would only show up as a missing row.
  const back = await host.call('LoadReport', file);
  if (back.error) throw new Error(`${name} does not load: ${JSON.stringify(back.error)}`);
  return file;
}

export function readJSON(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

// A small HTTP server on loopback that answers `routes[path]` (an object
// sent as JSON, or a function (req, res)) with CORS open, for the page's
// requests to addresses outside the host (the release manifest).
export async function serveJSON(routes) {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    const p = req.url.split('?')[0];
    const r = routes[p];
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (typeof r === 'function') return r(req, res);
    if (r === undefined) {
      res.statusCode = 404;
      return res.end('not found');
    }
    res.setHeader('Content-Type', 'application/json');
    res.end(typeof r === 'string' ? r : JSON.stringify(r));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    base: `http://127.0.0.1:${port}`,
    hits,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// A minimal report as the application saves it; `over` replaces keys.
export function baseReport(over = {}) {
  return {
    schema_version: 3,
    agent_version: '0.3.8-beta',
    started_at: '2026-12-01T10:00:00+02:00',
    finished_at: '2026-12-01T10:01:00+02:00',
    completion_status: 'COMPLETE',
    config: { profile: 'full' },
    network: {
      adapter_name: 'Ethernet', local_ipv4: '192.168.1.10', default_gateway: '192.168.1.1',
      dns_servers: ['192.168.1.1'],
    },
    gateway_ping_statistics: { target: '192.168.1.1', sent: 10, received: 10, loss_percent: 0,
      median_ms: 2, jitter_ms: 0.5 },
    health_scores: { overall_internet_health: 90 },
    ...over,
  };
}

// Retries `fn` (which throws while its check fails) until it passes or
// `ms` pass; the last failure is thrown.
export async function eventually(fn, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await fn();
    } catch (err) {
      if (Date.now() > end) throw err;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// The visible text of `locator`, spaces collapsed.
export async function textOf(locator) {
  return (await locator.innerText()).replace(/\s+/g, ' ').trim();
}

// Opens the previous-tests page and clicks `button` ("OPEN" or
// "RE-DIAGNOSE") in the row whose text includes `label`.
export async function reportRowButton(page, label, button) {
  await page.getByRole('button', { name: 'Vorige toetse', exact: true }).click();
  const row = page.getByText(label).first()
    .locator(`xpath=ancestor::*[.//button[normalize-space()="${button}"]][1]`);
  await row.getByRole('button', { name: button, exact: true }).click();
}
