// Opens saved reports in the real page against the real App (kv-ui-host),
// as a person does: "Vorige toetse", then OPEN on the report's row. Checks
// that the window names the break the core named: the headline of the
// verdict's level, a break text that is not the all-clear one when a break
// was named, the red node of the connection path for the break's place, and
// no score for a line that is down. Used by the lab scenarios:
//
//   KV_UI_HOST=build/test/bin/kv-ui-host node tests/ui/verdict_check.mjs FILE.json...
//
// Prints one line per report: its name, the verdict's level and break code,
// the window's headline and its "WAAR BREEK DIT?" text.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually, reportFolder, session, textOf } from './fixture.mjs';

// The page's headline for each level of the verdict (the page keeps its own
// score threshold of 85 for an all-clear level).
export function expectedHeadline(report, presentation) {
  const status = report.completion_status;
  if (status && status !== 'COMPLETE') return 'TOETS ONVOLLEDIG';
  const v = presentation.verdict;
  switch (v.level) {
    case 'PROBLEM': return 'PROBLEEM OPGESPOOR';
    case 'NEEDS_ATTENTION': return 'VERBINDING HET AANDAG NODIG';
    case 'WEBSITE': return 'VERBINDING WERK; ’N WEBWERF HET ’N PROBLEEM';
    default: return presentation.score >= 85 ? 'VERBINDING LYK GOED' : 'VERBINDING HET AANDAG NODIG';
  }
}

// The connection-path node each break place is shown on; none for "NONE".
export const PLACE_NODE = {
  THIS_COMPUTER: 0, LOCAL_NETWORK: 1, ROUTER: 1, DNS: 2, INTERNET: 2, SIGN_IN_PAGE: 2,
  CAPACITY: 2, LOADED_LATENCY: 2, WEBSITE: 4,
};

// The text the break box shows when no break was found.
const ALL_CLEAR = 'Geen duidelike breek is in hierdie toets gevind nie.';

// Opens `file` from the report list of `page` and checks what it shows;
// returns what the window said.
export async function checkInWindow(s, file) {
  const { host, page } = s;
  const name = path.basename(file);
  const report = (await host.call('LoadReport', file)).report;
  const presentation = await host.call('ConsumerPresentation', report);
  const v = presentation.verdict;
  assert.ok(v && v.level, `${name}: the presentation carries no verdict`);

  // This report's own row: the list still shows the one before it until
  // it has been read again.
  await page.getByRole('button', { name: 'Vorige toetse', exact: true }).click();
  const open = page.locator(
    `#reportList button[data-action="open-report"][data-path=${JSON.stringify(file)}]`);
  await open.waitFor({ timeout: 20000 });
  await open.click();
  const want = expectedHeadline(report, presentation);
  // The page has drawn this report (not still the one before it, whose
  // headline may read the same) once its raw block holds it.
  const stamp = JSON.stringify(report.started_at);
  await eventually(async () => {
    assert.ok((await page.locator('#rawJson').textContent()).includes(`"started_at": ${stamp}`),
      `${name}: the page never drew this report`);
    assert.equal(await textOf(page.locator('#headline')), want, `${name}: headline`);
  }, 20000);
  const breakText = await textOf(page.locator('#breakSummary'));
  if (v.breakCode) {
    assert.ok(!breakText.startsWith(ALL_CLEAR), `${name}: ${v.breakCode} but the box says ${breakText}`);
    // An outage has a sentence of its own in the page's words: this one's.
    const own = await page.evaluate((verdict) => {
      const w = window.kestrovanPage.words;
      const key = 'break.' + verdict.breakCode;
      if (!w.has('af', key)) return null;
      return [key, key + '.bare'].filter((k) => w.has('af', k))
        .map((k) => w.af(k, { subject: verdict.subject || '' }).replace(/\s+/g, ' ').trim());
    }, v);
    if (own) assert.ok(own.includes(breakText), `${name}: the box says ${breakText}, not ${own[0]}`);
  } else {
    assert.ok(breakText.startsWith(ALL_CLEAR), `${name}: no break, but the box says ${breakText}`);
  }
  const red = await page.evaluate(() => [...document.querySelectorAll('#connectionPath .path-node')]
    .map((n, i) => (n.classList.contains('broken') ? i : -1)).filter((i) => i >= 0));
  const node = PLACE_NODE[v.breakPlace];
  assert.deepEqual(red, node === undefined ? [] : [node], `${name}: red node for ${v.breakPlace}`);
  const score = await textOf(page.locator('#score'));
  if (v.lineDown) assert.equal(score, '—', `${name}: a dead line shows a score`);
  return { name, level: v.level, code: v.breakCode || '-', headline: want, breakText };
}

async function main(files) {
  const s = await session();
  let failed = 0;
  try {
    const folder = await reportFolder(s.host);
    mkdirSync(folder, { recursive: true });
    let previous = null;
    for (const f of files) {
      if (previous) rmSync(previous, { force: true });
      const copy = path.join(folder, path.basename(f));
      copyFileSync(f, copy);
      previous = copy;
      try {
        const r = await checkInWindow(s, copy);
        console.log(`ok   ${r.name} ${r.level} ${r.code} | ${r.headline} | ${r.breakText}`);
      } catch (err) {
        failed++;
        console.log(`FAIL ${path.basename(f)}: ${err.message}`);
      }
    }
  } finally {
    await s.done();
  }
  process.exitCode = failed ? 1 : 0;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await main(process.argv.slice(2));
}
