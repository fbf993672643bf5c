// The evidence for the provider: exported from the report view through the
// real ExportEvidence operation, then opened from disk in Chromium with the
// network off. The documents of three real lab reports (healthy,
// bufferbloat, outage) must load nothing, run nothing, log no error, show
// their sections and pictures, and print to a PDF of a few pages.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import {
  session, reportFolder, baseReport, eventually, textOf, reportRowButton,
} from './fixture.mjs';
import { checkEvidence, openOffline } from './evidence_check.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, '../../src/evidence/testdata');
// Screenshots and PDFs are kept for a person to look at.
const artefacts = process.env.KV_EVIDENCE_ARTEFACTS || path.join(tmpdir(), 'kv-evidence');

// Copies a fixture byte for byte into the report folder.
async function putReport(host, name) {
  const folder = await reportFolder(host);
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, name);
  writeFileSync(file, readFileSync(path.join(fixtures, name)));
  return file;
}

describe('evidence for the provider', () => {
  let s;
  before(async () => {
    s = await session();
    mkdirSync(artefacts, { recursive: true });
  });
  after(async () => { await s?.done(); });

  it('the report view exports the evidence beside the report and opens it', async () => {
    const { page, host } = s;
    assert.equal(await page.locator('#evidenceActions').isHidden(), true, 'no report, no export');
    const report = await putReport(host, 'bufferbloat.json');
    await reportRowButton(page, 'Johannesburg (lab)', 'OPEN');
    const button = page.locator('#exportEvidenceButton');
    await button.click();
    const want = report.replace(/\.json$/, '-evidence.html');
    await eventually(async () => {
      assert.equal(await textOf(page.locator('#evidenceStatus')),
        `Saved as ${want} and opened.`);
    });
    assert.ok(existsSync(want));
    const opened = await host.opened();
    assert.ok(opened.external.includes(pathToFileURL(want).href), JSON.stringify(opened));
    assert.deepEqual(page.kv.errors, []);
  });

  it('an export that fails says why on the report view', async () => {
    const { page, host } = s;
    const folder = await reportFolder(host);
    const file = path.join(folder, 'gone.json');
    writeFileSync(file, JSON.stringify(baseReport()));
    await reportRowButton(page, 'No controlled probe', 'OPEN');
    unlinkSync(file); // gone between opening and exporting
    await page.locator('#exportEvidenceButton').click();
    await eventually(async () => {
      assert.equal(await page.locator('#evidenceStatus.error').count(), 1);
      assert.ok((await textOf(page.locator('#evidenceStatus'))).length > 0);
    });
    assert.ok(!existsSync(file.replace(/\.json$/, '-evidence.html')));
    assert.deepEqual(page.kv.errors, []);
  });

  for (const name of ['healthy', 'bufferbloat', 'internet-down']) {
    it(`the ${name} evidence opens offline, runs nothing and prints`, async () => {
      const report = await putReport(s.host, `${name}.json`);
      const response = await s.host.call('ExportEvidence', report);
      assert.equal(response.error, undefined, JSON.stringify(response.error));
      const found = await checkEvidence(s.browser, response.path, artefacts);
      if (name === 'bufferbloat') assert.ok(found.pictures >= 3, `${found.pictures} pictures`);
      if (name === 'internet-down') assert.match(found.text, /Not measured/);
    });
  }

  it('hostile names from the network stay text', async () => {
    const hostile = '</style><script>alert(1)</script><img src=x onerror=alert(2)>';
    const folder = await reportFolder(s.host);
    const file = path.join(folder, 'hostile.json');
    writeFileSync(file, JSON.stringify(baseReport({
      network: { adapter_name: hostile, local_ipv4: '192.168.1.10', default_gateway: '192.168.1.1',
        dns_servers: ['192.168.1.1'] },
      diagnoses: [{ code: 'DNS_SLOW', category: 'DNS', severity: 'POOR', confidence: 'HIGH',
        summary: hostile, evidence: [hostile], probableCauses: [], recommendedNextChecks: [] }],
    })));
    const response = await s.host.call('ExportEvidence', file);
    assert.equal(response.error, undefined, JSON.stringify(response.error));
    const { context, page, seen } = await openOffline(s.browser, response.path);
    try {
      assert.deepEqual(seen.dialogs, []);
      assert.deepEqual(seen.errors, []);
      assert.equal(await page.evaluate(() => document.scripts.length), 0);
      assert.equal(await page.locator('img').count(), 0);
      assert.ok((await textOf(page.locator('body'))).includes(hostile));
    } finally {
      await context.close();
    }
  });
});
