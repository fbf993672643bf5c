// The secondary pages against the real App: settings saved to the settings
// file, the previous-tests list with OPEN and RE-DIAGNOSE, and the update
// notice fed by a release manifest served on loopback.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import {
  session, writeReport, baseReport, eventually, textOf, readJSON, reportRowButton, serveJSON,
  waitFor,
} from './fixture.mjs';

// "2026-12-18 14:05" in this process's time zone.
function localStamp(iso) {
  const d = new Date(iso);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}`;
}

describe('settings page', () => {
  let s;
  before(async () => {
    s = await session();
    await s.page.getByRole('button', { name: 'Instellings', exact: true }).click();
  });
  after(async () => { await s?.done(); });

  const cases = [
    { mode: 'fixed', down: '123.4', up: '-5', want: { down: 123.4, up: 0 },
      message: 'Settings saved. Future tests will compare measured speed with your fixed package.' },
    { mode: 'variable', down: '0', up: '12.5', want: { down: 0, up: 12.5 },
      message: 'Settings saved. Speed will be reported without judging variable or unknown Mbps.' },
    { mode: 'unknown', down: '50', up: '10', want: { down: 50, up: 10 },
      message: 'Settings saved. Speed will be reported without judging variable or unknown Mbps.' },
  ];
  for (const c of cases) {
    it(`saving with mode ${c.mode} says so and writes the file`, async () => {
      const { host, page } = s;
      const { settingsPath } = await host.info();
      await page.getByLabel('Connection expectation').selectOption(c.mode);
      await page.getByLabel('Expected download Mbps').fill(c.down);
      await page.getByLabel('Expected upload Mbps').fill(c.up);
      await page.getByRole('button', { name: 'STOOR INSTELLINGS' }).click();
      await eventually(async () => {
        assert.equal(await textOf(page.locator('#settingsStatus')), c.message);
      });
      const file = readJSON(settingsPath);
      assert.equal(file.expectedSpeedMode, c.mode);
      assert.equal(file.expectedDownloadMbps ?? 0, c.want.down);
      assert.equal(file.expectedUploadMbps ?? 0, c.want.up);
      // The locked values stay as they were.
      assert.equal(file.probeId, 'za-jhb-01');
    });
  }
});

describe('previous tests page', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  it('an empty report folder says so', async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'Vorige toetse', exact: true }).click();
    await eventually(async () => {
      assert.equal(await textOf(page.locator('#reportList')), 'No local reports yet.');
    });
  });

  it('a row shows profile, probe, speeds and the major diagnosis; RE-DIAGNOSE adds a copy', async () => {
    const { host, page } = s;
    const file = await writeReport(host, 'kestrovan-20250101-120000.json', baseReport({
      config: { profile: 'rediagnose-me' },
      regional_probes: [{ target_id: 'za-probe', display_name: 'Johannesburg probe',
        validation: { trusted: true } }],
      throughput: { download_statistics: { sustained_median_mbps: 48.26 },
        upload_statistics: { sustained_median_mbps: 9.04 } },
      diagnoses: [{ code: 'X', category: 'DNS', severity: 'POOR', summary: 'DNS is slow.',
        evidence: [], probableCauses: [], recommendedNextChecks: [] }],
    }));
    await writeReport(host, 'kestrovan-20250101-110000.json', baseReport({
      config: { profile: 'no-speed' }, started_at: '2025-01-01T09:05:00Z',
    }));
    await page.getByRole('button', { name: 'Diagnose', exact: true }).click();
    await page.getByRole('button', { name: 'Vorige toetse', exact: true }).click();
    const list = page.locator('#reportList');
    await eventually(async () => {
      const text = await textOf(list);
      assert.match(text, /rediagnose-me/);
      assert.match(text, /Johannesburg probe · 48\.3↓ 9\.0↑ Mbps · DNS is slow\./);
      // No speed measured is no number, and the time is written one way:
      // the computer's own clock, year first (the browser shares this
      // process's time zone).
      assert.match(text, new RegExp(`${localStamp('2025-01-01T09:05:00Z')} · no-speed ` +
        'No controlled probe · — · '));
    });
    await reportRowButton(page, 'rediagnose-me', 'RE-DIAGNOSE');
    const copy = path.join(path.dirname(file), 'kestrovan-20250101-120000-rediagnosed.json');
    await eventually(async () => {
      const reports = await host.call('Reports');
      assert.ok(reports.some((r) => r.path === copy), JSON.stringify(reports.map((r) => r.path)));
      // The list was reloaded: three rows with an OPEN button now.
      assert.equal(await list.getByRole('button', { name: 'OPEN', exact: true }).count(), 3);
    });
  });

  it('OPEN of a report that vanished shows the error in an alert', async () => {
    const { host, page } = s;
    const file = await writeReport(host, 'kestrovan-20250102-080000.json',
      baseReport({ config: { profile: 'vanishing' } }));
    await page.getByRole('button', { name: 'Diagnose', exact: true }).click();
    await page.getByRole('button', { name: 'Vorige toetse', exact: true }).click();
    await eventually(async () => assert.match(await textOf(page.locator('#reportList')), /vanishing/));
    rmSync(file);
    const alert = new Promise((resolve) => page.once('dialog', async (d) => {
      resolve({ type: d.type(), message: d.message() });
      await d.accept();
    }));
    const row = page.getByText('vanishing').first()
      .locator('xpath=ancestor::*[.//button[normalize-space()="OPEN"]][1]');
    await row.getByRole('button', { name: 'OPEN', exact: true }).click();
    const shown = await alert;
    assert.equal(shown.type, 'alert');
    assert.equal(shown.message, 'Kestrovan could not complete the diagnostic.');
  });

  it('MAAK VERSLAGGIDS OOP asks the App to open the report folder', async () => {
    const { host, page } = s;
    await page.getByRole('button', { name: 'MAAK VERSLAGGIDS OOP' }).click();
    const opened = await waitFor(async () => {
      const o = await host.opened();
      return o.external.length ? o : null;
    }, 5000, 'folder opened');
    assert.match(opened.external[0], /^file:\/\/\/.*Ardwen%20Kestrovan\/reports$/);
  });
});

describe('update notice', () => {
  let release;
  let s;
  const routes = {};
  before(async () => {
    release = await serveJSON(routes);
    s = await session({ manifest: `${release.base}/release.json`,
      home: 'https://home.example.test/kestrovan' });
  });
  after(async () => {
    await s?.done();
    await release?.close();
  });

  const notice = (page) => page.getByText(/^UPDATE AVAILABLE — /);

  // The check runs 1.2 s after loading; wait until the manifest was asked for.
  async function reloadAndCheck(page) {
    const before = release.hits.length;
    page.kv.console.length = 0;
    await page.reload();
    await waitFor(async () => release.hits.length > before, 8000, 'manifest requested');
    await new Promise((r) => setTimeout(r, 500));
  }

  it('a newer windowsVersion shows the notice; DOWNLOAD UPDATE opens the portal', async () => {
    const { host, page } = s;
    routes['/release.json'] = { version: '0.1.0', windowsVersion: '0.3.9-beta',
      portal: 'https://portal.example.test/get' };
    await reloadAndCheck(page);
    await eventually(async () => {
      assert.equal(await textOf(notice(page)), 'UPDATE AVAILABLE — 0.3.9-beta');
    });
    assert.ok(await page.getByText('A newer Kestrovan beta is ready. Update before running new tests.')
      .isVisible());
    await page.getByRole('button', { name: 'DOWNLOAD UPDATE' }).click();
    await eventually(async () => {
      assert.deepEqual((await host.opened()).urls, ['https://portal.example.test/get']);
    });
  });

  it('without a portal the button opens the release home page', async () => {
    const { host, page } = s;
    routes['/release.json'] = { version: '0.4.0' };
    await reloadAndCheck(page);
    await eventually(async () => assert.equal(await textOf(notice(page)), 'UPDATE AVAILABLE — 0.4.0'));
    await page.getByRole('button', { name: 'DOWNLOAD UPDATE' }).click();
    await eventually(async () => {
      assert.equal((await host.opened()).urls.at(-1), 'https://home.example.test/kestrovan');
    });
  });

  const quiet = [
    { why: 'the same version', manifest: { version: '0.3.8-beta' }, console: false },
    { why: 'an older windowsVersion beside a newer version', console: false,
      manifest: { windowsVersion: '0.3.7', version: '9.0.0' } },
    { why: 'a version not of the form', manifest: { version: 'v0.4.0' }, console: false },
    { why: 'no version at all', manifest: { portal: 'https://p.test/' }, console: true },
    { why: 'a manifest that is not JSON', manifest: 'not json', console: true },
    { why: 'a manifest that is missing', manifest: undefined, console: true },
  ];
  for (const c of quiet) {
    it(`no notice for ${c.why}`, async () => {
      const { page } = s;
      routes['/release.json'] = c.manifest;
      await reloadAndCheck(page);
      assert.equal(await notice(page).count(), 0);
      if (c.console) {
        await eventually(async () => assert.ok(page.kv.console.includes('update_check_unavailable'),
          JSON.stringify(page.kv.console)));
      }
      assert.deepEqual(page.kv.errors, []);
    });
  }

  it('version comparison, candidate against current', async () => {
    const { page } = s;
    const table = [
      ['0.3.9-beta', '0.3.8-beta', true],
      ['0.3.8', '0.3.8-beta', true],
      ['0.3.8-beta', '0.3.8', false],
      ['0.3.8-beta.2', '0.3.8-beta.1', true],
      ['0.3.8-beta.2', '0.3.8-beta', true],
      ['0.3.8-rc', '0.3.8-beta', true],
      ['0.3.8-1', '0.3.8-beta', false],
      ['v0.4.0', '0.3.8-beta', false],
      ['0.3.8-beta', '0.3.8-beta', false],
      ['0.3.10', '0.3.9', true],
      ['0.3.8-beta10', '0.3.8-beta9', true],
      ['0.3.8-BETA.2', '0.3.8-beta.1', true],
    ];
    const got = await page.evaluate((rows) => rows.map(([a, b]) => window.kestrovanPage.lib.isNewerVersion(a, b)),
      table);
    assert.deepEqual(got.map((v, i) => [...table[i].slice(0, 2), v]), table);
  });
});

describe('without a release channel', () => {
  it('the update check only writes update_check_unavailable to the console', async () => {
    const s = await session();
    try {
      await eventually(async () => {
        assert.ok(s.page.kv.console.includes('update_check_unavailable'));
      }, 5000);
      assert.equal(await s.page.getByText(/UPDATE AVAILABLE/).count(), 0);
    } finally {
      await s.done();
    }
  });
});

describe('website test page', () => {
  let s;
  before(async () => {
    s = await session({ scenario: { fail: { 'http https://refused.example.test/': 'connection refused' } } });
    await s.page.getByRole('button', { name: 'Webwerftoets', exact: true }).click();
  });
  after(async () => { await s?.done(); });

  async function testWebsite(page, url) {
    await page.getByLabel('Website URL').fill(url);
    await page.getByRole('button', { name: 'TEST WEBSITE' }).click();
  }

  const cases = [
    { connect: 199.9, ttfb: 499.9, verdict: ['GOOD', 'GOOD'], why: 'just below both limits' },
    { connect: 200, ttfb: 500, verdict: ['POOR', 'POOR'], why: 'at the limits' },
  ];
  for (const c of cases) {
    it(`connect ${c.connect} ms and first byte ${c.ttfb} ms: ${c.verdict} (${c.why})`, async () => {
      const { host, page } = s;
      const r = await host.request('POST', '/test/web', {
        dns_ms: 12.34, tcp_connect_ms: c.connect, tls_handshake_ms: 30, ttfb_ms: c.ttfb,
        total_ms: 812.25,
      });
      assert.equal(r.status, 200);
      const runs = (await host.calls('StartTest')).length;
      await testWebsite(page, 'https://shop.example.test/cart');
      const start = await waitFor(async () => (await host.calls('StartTest'))[runs], 10000, 'StartTest');
      assert.deepEqual(JSON.parse(start.args),
        [{ Profile: 'quick', Website: 'https://shop.example.test/cart' }]);
      const result = page.locator('#websiteResult');
      await eventually(async () => {
        const text = await textOf(result);
        assert.match(text, new RegExp(`Network establishment: ${c.verdict[0]}`));
        assert.match(text, new RegExp(`Destination response: ${c.verdict[1]}`));
      }, 15000);
      const text = await textOf(result);
      assert.match(text, /DNS lookup\s+12\.3 ms/);
      assert.match(text, new RegExp(`TCP\\s+${c.connect.toFixed(1).replace('.', '\\.')} ms`));
      assert.match(text, /Total\s+812\.3 ms/);
      assert.equal(await textOf(page.locator('#websiteError')), '');
    });
  }

  it('a website that refused the connection shows no timings and no verdict on them', async () => {
    const { page } = s;
    await testWebsite(page, 'https://refused.example.test/');
    const result = page.locator('#websiteResult');
    await eventually(async () => {
      const text = await textOf(result);
      assert.match(text, /Network establishment: NOT MEASURED/);
      assert.match(text, /Destination response: NOT MEASURED/);
    }, 15000);
    const text = await textOf(result);
    assert.match(text, /DNS lookup —.*TCP —.*TLS —.*TTFB —.*Total —/);
    assert.doesNotMatch(text, /\d ms/);
  });

  it('an address the App refuses shows its message on this page, not on the home page', async () => {
    const { page } = s;
    await testWebsite(page, 'shop.example.test');
    await eventually(async () => {
      assert.match(await textOf(page.locator('#websiteError')),
        /^Enter a complete website address such as https:\/\/\S+\.$/);
    }, 10000);
    assert.equal(await page.locator('#homeError').count() === 0 ||
      (await textOf(page.locator('#homeError'))) === '', true);
  });
});
