// The window's full diagnostic with the shipped targets file, in the lab,
// against the real application (kv-ui-host --system) running as an ordinary
// user: "TOETS MY INTERNET VOLLEDIG", then the report view, then the website
// test of one shipped site. Run by
// tests/e2e/shipped, which brings the lab up and passes KV_UI_HOST (the host,
// or a wrapper that starts it as that user), KV_LAB_TARGETS (the shipped
// file with its public addresses moved into the lab), KV_CONFIG_DIR (the
// host's --config-dir: the user's ~/.config) and KV_RESULT (a file that receives the saved
// reports' paths, the full test's first, which the script checks).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { session, waitFor } from '../fixture.mjs';

const targets = process.env.KV_LAB_TARGETS;
const configDir = process.env.KV_CONFIG_DIR;
const result = process.env.KV_RESULT;

test('TOETS MY INTERNET VOLLEDIG and the website test complete with the shipped targets', async () => {
  assert.ok(targets && configDir && result, 'KV_LAB_TARGETS, KV_CONFIG_DIR and KV_RESULT are set');
  const s = await session({ system: true, targets, configDir });
  try {
    const { page, host } = s;
    await page.getByRole('button', { name: 'TOETS MY INTERNET VOLLEDIG' }).click();
    // A full run in the lab takes one to two minutes. The page ends in the
    // report view (the evidence action appears with the saved report) or in
    // its error line; traffic seen before the run asks first, and the user
    // goes on.
    const end = await waitFor(async () => {
      if (await page.locator('#busyDialog').isVisible()) {
        await page.getByRole('button', { name: 'TOETS IN ELK GEVAL' }).click();
      }
      const error = await page.evaluate(() => document.getElementById('homeError')?.textContent || '');
      if (error.trim()) return { error: error.trim() };
      if (await page.locator('#evidenceActions').isVisible()) return { shown: true };
      return null;
    }, 420000, 'the report view');
    assert.deepEqual(end, { shown: true }, `the page says: ${end.error}`);
    assert.match(await page.locator('#headline').innerText(),
      /^(VERBINDING LYK GOED|VERBINDING HET AANDAG NODIG|PROBLEEM OPGESPOOR|VERBINDING WERK; ’N WEBWERF HET ’N PROBLEEM)$/);
    assert.match(await page.locator('#score').innerText(), /^\d+$/);
    const reports = await host.call('Reports');
    assert.equal(reports.length, 1, 'one saved report');
    writeFileSync(result, reports[0].path + '\n');

    // The website test of one shipped site, as a user types it.
    await page.locator('#navWebsite').click();
    await page.getByLabel('Website URL').fill('https://www.gov.za/');
    await page.getByRole('button', { name: 'TEST WEBSITE' }).click();
    const site = await waitFor(async () => {
      if (await page.locator('#busyDialog').isVisible()) {
        await page.getByRole('button', { name: 'TOETS IN ELK GEVAL' }).click();
      }
      const error = (await page.locator('#websiteError').innerText()).trim();
      if (error) return { error };
      const text = await page.locator('#websiteResult').innerText();
      return /Network establishment:/.test(text) ? { shown: true } : null;
    }, 300000, 'the website result');
    assert.deepEqual(site, { shown: true }, `the website page says: ${site.error}`);
    const after = await host.call('Reports');
    assert.equal(after.length, 2, 'the website test saved its report too');
    const website = after.find((r) => r.path !== reports[0].path);
    writeFileSync(result, reports[0].path + '\n' + website.path + '\n');
    assert.deepEqual(page.kv.errors, []);
  } finally {
    await s.done();
  }
});
