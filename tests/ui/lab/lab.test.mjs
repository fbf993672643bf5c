// The page in the lab, against the real application (kv-ui-host --system)
// in the client's namespace: a real quick diagnostic rendered as a report,
// and the devices page listing the lab's LAN devices, one of which
// advertises a name made of markup and script. Run by tests/e2e/app, which
// brings the lab up and passes KV_UI_HOST and KV_LAB_TARGETS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session } from '../fixture.mjs';

const targets = process.env.KV_LAB_TARGETS;

test('a website test runs a real quick diagnostic and renders its report', async () => {
  const s = await session({ system: true, targets });
  try {
    const { page } = s;
    await page.getByRole('button', { name: 'Webwerftoets' }).click();
    await page.getByLabel('Website URL').fill('https://www.kestrovan.test/');
    await page.getByRole('button', { name: 'TEST WEBSITE' }).click();
    // A quick run in the lab takes about half a minute.
    await page.getByText(/^Network establishment: (GOOD|POOR)$/).waitFor({ timeout: 240000 });
    await page.getByText(/^Destination response: (GOOD|POOR)$/).waitFor();
    await page.getByRole('button', { name: 'Diagnose' }).click();
    const headline = await page.locator('#headline').innerText();
    assert.match(headline, /^(VERBINDING LYK GOED|VERBINDING HET AANDAG NODIG|PROBLEEM OPGESPOOR|VERBINDING WERK; ’N WEBWERF HET ’N PROBLEEM)$/);
    assert.match(await page.locator('#score').innerText(), /^\d+/);
    assert.notEqual(await page.locator('#breakSummary').innerText(), 'Nog geen toetsresultaat nie.');
    const reports = await s.host.call('Reports');
    assert.equal(reports.length, 1, 'one saved report');
    assert.deepEqual(page.kv.errors, []);
  } finally {
    await s.done();
  }
});

test('the devices page lists the LAN devices and shows a hostile name as text', async () => {
  const s = await session({ system: true, targets });
  try {
    const { page } = s;
    await page.getByRole('button', { name: 'Netwerktoestelle' }).click();
    await page.getByText(/^Network scan complete\. \d+ devices? found\.$/).waitFor({ timeout: 120000 });
    const online = page.locator('#onlineDeviceList');
    await online.getByText('192.168.77.20', { exact: false }).first().waitFor();
    await online.getByText('ROUTER / GATEWAY', { exact: false }).first().waitFor();
    // The name arrives from the network: it is shown as text, and nothing
    // in it became an element or ran.
    const hostile = online.getByText('<img src=x onerror=__pwned=1><script>alert(1)</script>',
      { exact: false });
    await hostile.first().waitFor().catch(async (err) => {
      throw new Error(`${err.message}\nthe page lists:\n${await page.locator('#devices').innerText()}`);
    });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#devices img[src="x"], #devices script').count(), 0);
    assert.deepEqual(page.kv.errors, []);
  } finally {
    await s.done();
  }
});
