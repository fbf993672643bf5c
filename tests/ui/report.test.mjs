// Saved reports opened from the previous-tests page (the real LoadReport and
// ConsumerPresentation): the headline, score, break text, red path node and
// evidence button the page draws from the application's verdict, and the
// values it shows as not measured.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  session, writeReport, baseReport, eventually, textOf, reportRowButton,
} from './fixture.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const labReport = (name) =>
  JSON.parse(readFileSync(path.resolve(here, '../../src/evidence/testdata', name), 'utf8'));

const GOOD_BREAK = 'Geen duidelike breek is in hierdie toets gevind nie. Wi-Fi/LAN, gateway, DNS, ' +
  'internetpad en probe het geantwoord.';

const diagnosis = (code, category, severity, over = {}) => ({
  code, category, severity, confidence: 'HIGH', summary: `${code} summary.`,
  technicalExplanation: '', evidence: [], probableCauses: [],
  recommendedNextChecks: ['Check the first thing.', 'Check the second thing.'], ...over,
});

const failedDns = (server) => ({
  target: { server, name: server }, name: 'www.example.com', error: 'i/o timeout',
});

// Which path nodes are red.
async function brokenNodes(page) {
  return page.evaluate(() => [0, 1, 2, 3, 4]
    .filter((i) => document.getElementById('pathNode' + i).classList.contains('broken')));
}

// Opens `report` (saved under a name made from `label`) from the list and
// waits until the home page shows it.
async function open(s, label, report) {
  const { host, page } = s;
  report.config = { ...(report.config || {}), profile: label };
  const file = await writeReport(host, `kestrovan-${label}.json`, report);
  await reportRowButton(page, label, 'OPEN');
  await eventually(async () => {
    assert.ok(await page.locator('#home').isVisible(), 'the home page is shown');
    assert.match(await page.locator('#rawJson').textContent(), new RegExp(`"profile": "${label}"`));
  });
  return file;
}

describe('the verdict on the home page', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  // One row per way the line can break, with what the page must draw for it.
  // Every outage of the line shows no score.
  const cases = [
    {
      label: 'no-network', score: 41,
      over: {
        network: { adapter_name: '', local_ipv4: '', default_gateway: '' },
        gateway_ping_statistics: { sent: 0, received: 0, not_measured: 'no gateway' },
        diagnoses: [diagnosis('NO_NETWORK_CONNECTION', 'LOCAL_NETWORK', 'CRITICAL')],
      },
      headline: 'PROBLEEM OPGESPOOR', shown: '—', node: [0], tone: 'poor',
      text: 'Die breek is tussen hierdie rekenaar en die plaaslike Wi-Fi/LAN: geen aktiewe ' +
        'adapter of gateway is bevestig nie.',
    },
    {
      label: 'gateway-silent', score: 42,
      over: {
        network: { adapter_name: 'Wi-Fi', local_ipv4: '10.0.0.5', default_gateway: '10.0.0.138' },
        gateway_ping_statistics: { sent: 10, received: 0, lost: 10, loss_percent: 100 },
        diagnoses: [diagnosis('GATEWAY_UNREACHABLE', 'LOCAL_NETWORK', 'CRITICAL')],
      },
      headline: 'PROBLEEM OPGESPOOR', shown: '—', node: [1], tone: 'poor',
      text: 'Die breek is op die plaaslike Wi-Fi/LAN-pad: gateway 10.0.0.138 antwoord nie.',
      evidence: 'Export for my router or Wi-Fi installer',
    },
    {
      label: 'internet-down', lab: 'internet-down.json', score: 57,
      headline: 'PROBLEEM OPGESPOOR', shown: '—', node: [2],
      text: /^Die breek is op die internetverbinding: die (pad antwoord tot by 192\.168\.77\.1|router antwoord), maar niks verder/,
      evidence: 'Export for my Internet provider',
    },
    {
      label: 'captive-portal', score: 71,
      over: { diagnoses: [diagnosis('CAPTIVE_PORTAL', 'GENERAL', 'CRITICAL')] },
      headline: 'PROBLEEM OPGESPOOR', shown: '—', node: [2],
      text: 'Die breek is by ’n aanmeldbladsy: hierdie netwerk stuur webverkeer na sy eie ' +
        'aanmeldbladsy. Meld by die netwerk aan en toets weer.',
      evidence: "Export for the network's owner",
    },
    {
      label: 'dns-down', score: 71,
      over: {
        dns_measurements: [failedDns('192.168.1.1'), failedDns('1.1.1.1')],
        diagnoses: [diagnosis('DNS_FAILURE', 'DNS', 'CRITICAL')],
      },
      headline: 'PROBLEEM OPGESPOOR', shown: '—', node: [2],
      text: /^Die gateway is bereikbaar, maar DNS-naamoplossing (by \S+ )?breek\.$/,
    },
    {
      label: 'system-dns', score: 72,
      over: {
        dns_measurements: [failedDns('192.168.1.1')],
        diagnoses: [diagnosis('SYSTEM_DNS_FAILURE', 'DNS', 'CRITICAL')],
      },
      headline: 'PROBLEEM OPGESPOOR', shown: '—', node: [2],
      text: /^Die internet is bereikbaar, maar hierdie rekenaar se ingestelde DNS-bediener(s| \S+) los nie name op nie\.$/,
    },
    {
      label: 'website-down', score: 93,
      over: {
        http_tls_measurements: [{ url: 'https://shop.example.test/', hostname: 'shop.example.test',
          target_id: 'custom-website', error: 'connection refused' }],
        diagnoses: [diagnosis('WEBSITE_UNREACHABLE', 'WEB_PERFORMANCE', 'CRITICAL')],
      },
      // The line works: its score stands.
      headline: 'VERBINDING WERK; ’N WEBWERF HET ’N PROBLEEM', shown: '93', node: [4],
      tone: 'warn',
      text: /^Die verbinding werk, maar (die webwerf shop\.example\.test|’n webwerf) antwoord nie\.$/,
      evidence: "Export for the website's operator",
    },
    {
      label: 'bufferbloat', lab: 'bufferbloat.json', score: 87,
      headline: 'VERBINDING HET AANDAG NODIG', shown: '87', node: [2], tone: 'warn',
      text: 'Kestrovan plaas die probleem by die verbinding onder las. Herhaal die toets en gee ' +
        'die gestoorde verslag aan jou ISP as dieselfde fout terugkeer.',
      // Whom to tell is not settled yet: repeat first.
      evidence: 'Export the test evidence',
    },
    // Findings about how well the line works: the place and what to do there.
    {
      label: 'wifi-weak', score: 78,
      over: { diagnoses: [diagnosis('WIFI_WEAK', 'LOCAL_NETWORK', 'POOR')] },
      headline: 'VERBINDING HET AANDAG NODIG', shown: '78', node: [1], tone: 'warn',
      text: 'Kestrovan plaas die probleem by die plaaslike Wi-Fi/LAN. Toets naby die router ' +
        'of met ’n LAN-kabel.',
    },
    {
      label: 'dns-slow', score: 50,
      over: { diagnoses: [diagnosis('DNS_SLOW', 'DNS', 'POOR')] },
      // A poor finding with a poor score is a problem.
      headline: 'PROBLEEM OPGESPOOR', shown: '50', node: [2], tone: 'poor',
      text: 'Kestrovan plaas die probleem by DNS. Kontroleer die ingestelde DNS-bedieners.',
    },
    {
      label: 'slow-site', score: 90,
      over: { diagnoses: [
        diagnosis('LOCAL_NETWORK_HEALTHY', 'LOCAL_NETWORK', 'GOOD'),
        diagnosis('DESTINATION_SERVER_DELAY', 'WEB_PERFORMANCE', 'POOR'),
      ] },
      headline: 'VERBINDING WERK; ’N WEBWERF HET ’N PROBLEEM', shown: '90', node: [4], tone: 'warn',
      text: 'Kestrovan plaas die probleem by een webwerf. Kontak die webwerf se operateur as net ' +
        'hierdie webwerf geraak word.',
      evidence: "Export for the website's operator",
    },
    {
      label: 'line-healthy', lab: 'healthy.json', score: 99,
      headline: 'VERBINDING LYK GOED', shown: '99', node: [], text: GOOD_BREAK, tone: 'good',
      evidence: 'Export the test evidence',
    },
    // No break: the page's own thresholds on the score.
    { label: 'score-85', score: 85, headline: 'VERBINDING LYK GOED', shown: '85', node: [],
      text: GOOD_BREAK },
    { label: 'score-84', score: 84, headline: 'VERBINDING HET AANDAG NODIG', shown: '84', node: [] },
    { label: 'score-64', score: 64, headline: 'PROBLEEM OPGESPOOR', shown: '64', node: [] },
    {
      label: 'cancelled', score: 97, shown: '97', headline: 'TOETS ONVOLLEDIG',
      over: { completion_status: 'INCOMPLETE / CANCELLED' },
    },
  ];

  for (const c of cases) {
    it(`${c.label}: ${c.headline}, score ${c.shown}, red node ${c.node ?? '-'}`, async () => {
      const { page } = s;
      const report = c.lab ? labReport(c.lab) : baseReport(c.over);
      report.health_scores = { ...(report.health_scores || {}), overall_internet_health: c.score };
      await open(s, c.label, report);
      await eventually(async () => {
        assert.equal(await textOf(page.locator('#headline')), c.headline);
        assert.equal(await textOf(page.locator('#score')), c.shown);
      });
      if (c.text) {
        const shown = await textOf(page.locator('#breakSummary'));
        if (c.text instanceof RegExp) assert.match(shown, c.text);
        else assert.equal(shown, c.text);
        // The hero summary carries the same sentence.
        assert.equal(await textOf(page.locator('#summary')), shown);
      }
      if (c.node) assert.deepEqual(await brokenNodes(page), c.node);
      if (c.tone) {
        assert.equal(await page.locator('#breakBox').evaluate((el, tones) =>
          tones.filter((t) => el.classList.contains(t)).join(), ['poor', 'warn', 'good']), c.tone);
      }
      if (c.evidence) assert.equal(await textOf(page.locator('#exportEvidenceButton')), c.evidence);
      assert.deepEqual(page.kv.errors, []);
      assert.ok(!page.kv.console.some((m) => m.startsWith('missing_word')), page.kv.console.join('\n'));
    });
  }

  it('a run without a controlled probe says why under the speeds; one with a probe shows no note', async () => {
    const { page } = s;
    const note = 'No controlled probe was used: the configured probe "za-jhb-01" is disabled in ' +
      'the targets file targets.json; speed and latency under load were measured against ' +
      'Cloudflare speed test instead.';
    for (const [label, over, want] of [
      ['probe-note', { probe_note: note }, note],
      ['probe-used', {}, ''],
    ]) {
      await open(s, label, baseReport(over));
      await eventually(async () => {
        assert.equal(await textOf(page.locator('#probeNote')), want);
        assert.equal(await page.locator('#probeNote').isVisible(), want !== '');
      });
    }
    assert.deepEqual(page.kv.errors, []);
  });
});

// Every code the application's verdict and presentation can carry has its
// words (the codes as the application documents them).
describe('the catalogue', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  it('has Afrikaans and English words for every code the verdict can carry', async () => {
    // The core's own lists, so a code added there without words here fails.
    const v = (await s.host.request('GET', '/test/vocabulary')).json();
    const breaking = v.places.filter((p) => p !== 'NONE');
    const codes = {
      af: [
        ...v.outages.map((c) => `break.${c}`),
        ...breaking.map((p) => `area.${p}`),
        ...v.levels.concat(['INCOMPLETE']).map((l) => `headline.${l}`),
        ...['LOCAL_NETWORK', 'DNS', 'LATENCY', 'STABILITY', 'THROUGHPUT', 'LOADED_LATENCY',
          'WEB_PERFORMANCE'].map((n) => `score.${n}`),
        ...['EXCELLENT', 'GOOD', 'FAIR', 'POOR', 'CRITICAL'].map((st) => `state.${st}`),
        ...v.stages.filter((st) => st !== 'ANALYSIS').map((st) => `progress.STAGE_STARTED.${st}`),
        ...v.stages.map((st) => `progress.STAGE_COMPLETED.${st}`),
        ...['NOT_ATTEMPTED', 'FAILED'].flatMap((o) => [`progress.TARGET_COMPLETED.${o}`,
          `progress.STAGE_COMPLETED.${o}`]),
        ...v.stages.map((st) => `progress.stage.${st}`),
        'progress.TEST_STARTED.PREPARING', 'progress.STAGE_STARTED.PROBE_READINESS',
        'progress.STAGE_STARTED.LOCAL_DISCOVERY',
      ],
      en: v.contacts.filter((c) => !['NONE', 'REPEAT'].includes(c)).map((c) => `evidence.${c}`),
    };
    const missing = await s.page.evaluate((want) => Object.entries(want).flatMap(([language, keys]) =>
      keys.filter((k) => !window.kestrovanPage.words.has(language, k)).map((k) => `${language}:${k}`)),
    codes);
    assert.deepEqual(missing, []);
  });
});

describe('values that were not measured', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  const tiles = async (page) => Object.fromEntries(await Promise.all(
    ['Dns', 'Ping', 'Jitter', 'Loss', 'Tcp', 'Tls', 'Ttfb', 'Download', 'Upload']
      .map(async (k) => [k, await textOf(page.locator('#metric' + k))])));

  it('a site that failed, no sustained transfer and an unpinged gateway show no figures', async () => {
    const { page } = s;
    await open(s, 'nothing-measured', baseReport({
      gateway_ping_statistics: { sent: 0, received: 0, loss_percent: 0, median_ms: 0,
        jitter_ms: 0, not_measured: 'echo requests are not permitted' },
      dns_measurements: [{ target: { server: '1.1.1.1' }, name: 'a.test', duration_ms: 12.34 }],
      http_tls_measurements: [{ url: 'https://a.test/', error: 'connection refused',
        tcp_connect_ms: 0, tls_handshake_ms: 0, ttfb_ms: 0 }],
      throughput: {
        download_statistics: { sustained_median_mbps: 0, qualifying_samples: 0,
          calibration_median_mbps: 3.3 },
        upload_statistics: { sustained_median_mbps: 0, not_measured: 'no sustained sample' },
      },
    }));
    await eventually(async () => {
      assert.deepEqual(await tiles(page), {
        Dns: '12.3 ms', Ping: 'Nie gemeet nie', Jitter: 'Nie gemeet nie', Loss: 'Nie gemeet nie',
        Tcp: 'Nie gemeet nie', Tls: 'Nie gemeet nie', Ttfb: 'Nie gemeet nie',
        Download: 'Nie gemeet nie', Upload: 'Nie gemeet nie',
      });
    });
    assert.doesNotMatch(await textOf(page.locator('#metricTiles')), /0\.0/);
  });

  it('a gateway that never answered has its loss but no times; measured values keep their figures', async () => {
    const { page } = s;
    await open(s, 'some-measured', baseReport({
      gateway_ping_statistics: { sent: 10, received: 0, lost: 10, loss_percent: 100 },
      http_tls_measurements: [
        { url: 'https://down.test/', error: 'i/o timeout' },
        { url: 'https://up.test/', tcp_connect_ms: 21.04, tls_handshake_ms: 30.06, ttfb_ms: 99.94 },
      ],
      throughput: {
        download_statistics: { sustained_median_mbps: 48.26, qualifying_samples: 5 },
        upload_statistics: { sustained_median_mbps: 9.04 },
      },
    }));
    await eventually(async () => {
      const t = await tiles(page);
      assert.deepEqual([t.Ping, t.Jitter, t.Loss], ['Nie gemeet nie', 'Nie gemeet nie', '100.0%']);
      assert.deepEqual([t.Tcp, t.Tls, t.Ttfb], ['21.0 ms', '30.1 ms', '99.9 ms']);
      assert.deepEqual([t.Download, t.Upload], ['48.3 Mbps', '9.0 Mbps']);
    });
  });

  it('a line that is down: unmeasured categories and technical scores show no number', async () => {
    const { host, page } = s;
    const report = labReport('internet-down.json');
    const p = await host.call('ConsumerPresentation', report);
    await open(s, 'down-scores', report);
    await page.getByRole('button', { name: 'TEGNIESE AANSIG' }).click();
    try {
      await eventually(async () => {
        const categories = await page.locator('#categoryTiles .category-tile').allInnerTexts();
        assert.equal(categories.length, p.categories.length);
        p.categories.forEach((c, i) => {
          if (c.state === 'UNKNOWN') assert.match(categories[i], /Nie gemeet nie/);
          assert.doesNotMatch(categories[i], /\d/);
        });
        const scores = await page.locator('#technicalScores .tile-value').allInnerTexts();
        assert.equal(scores.length, 7);
        p.scores.forEach((sc, i) => {
          assert.equal(scores[i].trim(), sc.measurementStatus === 'MEASURED' ? String(sc.score) : '—',
            sc.name);
        });
      });
      assert.ok(p.scores.some((sc) => sc.measurementStatus !== 'MEASURED'),
        'the outage leaves some score unmeasured');
      assert.equal(await textOf(page.locator('#score')), '—');
    } finally {
      await page.getByRole('button', { name: 'STANDAARDAANSIG' }).click();
    }
  });
});

describe('cards', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  it('advice is one list item per sentence, and the technical cards name whom the application chose', async () => {
    const { host, page } = s;
    const report = labReport('internet-down.json');
    const p = await host.call('ConsumerPresentation', report);
    await open(s, 'cards', report);
    const card = page.locator('#diagnosisCards .consumer-card').first();
    await eventually(async () => {
      assert.deepEqual((await card.locator('.steps li').allInnerTexts()).map((t) => t.trim()),
        p.cards[0].steps);
    });
    assert.ok(p.cards[0].steps.length > 1, 'the card has several steps');

    await page.getByRole('button', { name: 'TEGNIESE AANSIG' }).click();
    try {
      const cards = page.locator('#diagnosisCards .diagnosis-card');
      await eventually(async () => assert.equal(await cards.count(), report.diagnoses.length));
      for (let i = 0; i < report.diagnoses.length; i++) {
        const c = cards.nth(i);
        assert.equal(await c.getAttribute('data-code'), report.diagnoses[i].code);
        assert.equal(await textOf(c.locator('.card-section.contact p')), p.allCards[i].whoToContact);
        assert.deepEqual((await c.locator('.steps li').allInnerTexts()).map((t) => t.trim()),
          report.diagnoses[i].recommendedNextChecks);
      }
    } finally {
      await page.getByRole('button', { name: 'STANDAARDAANSIG' }).click();
    }
  });

  it('a healthy report: no card in standard mode, a green healthy card and clean quality in technical mode', async () => {
    const { page } = s;
    await open(s, 'healthy-technical', baseReport({
      health_scores: { overall_internet_health: 93 },
      diagnoses: [diagnosis('LOCAL_NETWORK_HEALTHY', 'LOCAL_NETWORK', 'GOOD',
        { summary: 'Local network appears healthy.', evidence: ['gateway loss 0%'] })],
      test_contamination: { state: 'CLEAN', reasons: ['No other traffic was seen.'],
        evidence: [], confidence: 'HIGH' },
    }));
    await eventually(async () => {
      assert.equal(await textOf(page.locator('#score')), '93');
      assert.equal(await textOf(page.locator('#diagnosisCards')), '');
    });

    await page.getByRole('button', { name: 'TEGNIESE AANSIG' }).click();
    const cards = page.locator('#diagnosisCards');
    await eventually(async () => assert.match(await textOf(cards), /Local network appears healthy\./));
    const border = await cards.locator(':scope > *').first()
      .evaluate((el) => getComputedStyle(el).borderLeftColor);
    const [r, g, b] = border.match(/\d+/g).map(Number);
    assert.ok(g > r + 60 && g > b + 40, `left border ${border} is green`);
    const quality = await textOf(page.locator('#contaminationArea'));
    assert.match(quality, /TEST QUALITY: CLEAN/);
    assert.doesNotMatch(quality, /interpreted cautiously/);
    await page.getByRole('button', { name: 'STANDAARDAANSIG' }).click();
    await eventually(async () => assert.equal(await textOf(page.locator('#diagnosisCards')), ''));
  });
});
