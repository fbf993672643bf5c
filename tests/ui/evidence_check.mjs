// Opens evidence documents from disk in Chromium with the network off and
// checks what a support desk relies on: the document loads nothing but
// itself, runs no script, logs no error, shows its sections in order and
// prints to a PDF of a few pages. Used by the browser tests and, as a
// program, by the lab scenarios:
//
//   node tests/ui/evidence_check.mjs [--artefacts DIR] FILE.html...
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

export const SECTIONS = ['verdict', 'when-where', 'method', 'probe', 'measurements', 'plan',
  'quality', 'identity'];

// Pages of a PDF: its page objects, not the page tree's root.
export function pdfPages(buffer) {
  return (buffer.toString('latin1').match(/\/Type\s*\/Page(?![s\w])/g) || []).length;
}

// Opens `file` offline in a fresh context of `browser`; `seen` collects
// requests, console messages, script errors and dialogs.
export async function openOffline(browser, file) {
  const context = await browser.newContext();
  await context.setOffline(true);
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const seen = { requests: [], console: [], errors: [], dialogs: [] };
  page.on('request', (r) => seen.requests.push(r.url()));
  page.on('console', (m) => seen.console.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('dialog', (d) => { seen.dialogs.push(d.message()); d.dismiss(); });
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  return { context, page, seen };
}

// Checks one document; with `artefacts`, keeps its screenshot and PDF
// there for a person to look at. Returns what it found.
export async function checkEvidence(browser, file, artefacts) {
  const { context, page, seen } = await openOffline(browser, file);
  try {
    assert.deepEqual(seen.requests, [pathToFileURL(file).href], 'the document loads only itself');
    assert.deepEqual(seen.errors, [], 'script errors');
    assert.deepEqual(seen.console, [], 'console messages');
    assert.deepEqual(seen.dialogs, [], 'dialogs');
    assert.equal(await page.evaluate(() => document.scripts.length), 0, 'scripts');
    const ids = await page.evaluate(() => [...document.querySelectorAll('section[id]')]
      .map((e) => e.id));
    assert.deepEqual(ids.filter((id) => SECTIONS.includes(id)), SECTIONS, 'sections in order');
    const verdict = (await page.locator('#verdict').innerText()).replace(/\s+/g, ' ').trim();
    assert.ok(verdict.length > 40, `verdict: ${verdict}`);
    const pictures = await page.locator('svg').count();
    const pdf = await page.pdf({ format: 'A4', printBackground: true });
    const pages = pdfPages(pdf);
    assert.ok(pages >= 2 && pages <= 12, `${pages} printed pages`);
    if (artefacts) {
      mkdirSync(artefacts, { recursive: true });
      const stem = path.join(artefacts, path.basename(file, '.html'));
      await page.screenshot({ path: `${stem}.png`, fullPage: true });
      writeFileSync(`${stem}.pdf`, pdf);
    }
    return { pictures, pages, verdict, text: await page.locator('body').innerText() };
  } finally {
    await context.close();
  }
}

async function main(argv) {
  let artefacts = '';
  const files = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--artefacts') artefacts = argv[++i];
    else files.push(argv[i]);
  }
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  let failed = 0;
  try {
    for (const file of files) {
      try {
        const r = await checkEvidence(browser, file, artefacts);
        console.log(`ok   ${path.basename(file)}: ${r.pages} pages, ${r.pictures} pictures`);
      } catch (err) {
        failed++;
        console.log(`FAIL ${path.basename(file)}: ${err.message.split('\n')[0]}`);
      }
    }
  } finally {
    await browser.close();
  }
  process.exit(failed ? 1 : 0);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  await main(process.argv.slice(2));
}
