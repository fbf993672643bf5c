// kv-ui-host itself: the bridge's contract as the page meets it, and the
// token that keeps other local programs away from the operations.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { session, eventually } from './fixture.mjs';

// A GET whose path is sent as written (fetch would normalise dot segments).
function rawStatus(origin, p) {
  return new Promise((resolve, reject) => {
    const req = request(origin + '/', { path: p, timeout: 5000 }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.end();
  });
}

describe('kv-ui-host', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  it('refuses operations, events and test endpoints without the token', async () => {
    const { host } = s;
    const cases = [
      ['POST', '/call/Version', {}],
      ['POST', '/call/Version', { 'X-Kestrovan-Token': 'wrong' }],
      ['GET', '/events', {}],
      ['GET', '/events?token=wrong', {}],
      ['POST', '/open', {}],
      ['GET', '/test/calls', {}],
    ];
    for (const [method, p, headers] of cases) {
      const res = await fetch(host.origin + p, { method, headers, body: method === 'POST' ? '[]' : undefined });
      assert.equal(res.status, 403, `${method} ${p}`);
    }
    // The page's files need none.
    const css = await fetch(host.origin + '/style.css');
    assert.equal(css.status, 200);
    assert.match(css.headers.get('content-type'), /^text\/css/);
    for (const p of ['/CMakeLists.txt', '/../tests/ui/host.cpp', '/..%2fapp.js', '/nope.js']) {
      assert.equal(await rawStatus(host.origin, p), 404, p);
    }
  });

  it('call resolves with the parsed result and rejects with the host\'s error text', async () => {
    const { page } = s;
    const got = await page.evaluate(async () => {
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e instanceof Error && e.message }));
      return {
        version: await settle(window.kestrovan.call('Version')),
        nothing: await settle(window.kestrovan.call('CancelTest')),
        unknown: await settle(window.kestrovan.call('NoSuchOperation')),
        malformed: await settle(window.kestrovan.call('LoadReport')),
        wrongType: await settle(window.kestrovan.call('UpdateNetworkDevice', 1, 2, 3)),
      };
    });
    assert.deepEqual(got.version, { ok: '0.3.8-beta' });
    assert.deepEqual(got.nothing, { ok: null });
    assert.deepEqual(got.unknown, { error: 'unknown operation NoSuchOperation' });
    assert.deepEqual(got.malformed, { error: 'LoadReport: expected 1 arguments, got 0' });
    assert.match(got.wrongType.error, /^UpdateNetworkDevice: /);
  });

  it('every handler of an event gets every payload in emission order', async () => {
    const { host, page } = s;
    await page.evaluate(() => {
      window.seen = [];
      window.kestrovan.on('ui-test', (p) => window.seen.push(['a', p.n]));
      window.kestrovan.on('ui-test', (p) => window.seen.push(['b', p.n]));
    });
    // The second name opens no second stream; a listener needs a moment
    // to be attached before events for it are sent.
    await new Promise((r) => setTimeout(r, 300));
    for (let n = 0; n < 20; n++) await host.emit('ui-test', { n, text: 'line\nbreak' });
    await host.emit('other-event', { n: -1 });
    const want = [];
    for (let n = 0; n < 20; n++) want.push(['a', n], ['b', n]);
    await eventually(async () => assert.deepEqual(await page.evaluate(() => window.seen), want));
  });

  it('openURL is recorded and nothing is opened', async () => {
    const { host, page } = s;
    await page.evaluate(() => window.kestrovan.openURL('https://example.test/x?y=1'));
    await eventually(async () => {
      assert.deepEqual((await host.opened()).urls, ['https://example.test/x?y=1']);
    });
  });
});
