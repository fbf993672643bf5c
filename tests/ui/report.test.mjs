// Saved reports opened from the previous-tests page (the real LoadReport and
// ConsumerPresentation): the headline's score thresholds, an incomplete run,
// and the break analysis that names where the line breaks.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  session, writeReport, baseReport, eventually, textOf, reportRowButton,
} from './fixture.mjs';

const GOOD_BREAK = 'Geen duidelike breek is in hierdie toets gevind nie. Wi-Fi/LAN, gateway, DNS, ' +
  'internetpad en probe het geantwoord.';

const poorDiagnosis = (code, category) => ({
  code, category, severity: 'POOR', confidence: 'HIGH', summary: `${code} summary`,
  evidence: [], probableCauses: [], recommendedNextChecks: [],
});

describe('opening a saved report', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  // Each case has its own score so that the rendering of one case cannot
  // be mistaken for the one before it.
  const cases = [
    { label: 'headline-85', score: 85, headline: 'VERBINDING LYK GOED', breakText: GOOD_BREAK },
    { label: 'headline-84', score: 84, headline: 'VERBINDING HET AANDAG NODIG' },
    { label: 'headline-64', score: 64, headline: 'PROBLEEM OPGESPOOR' },
    {
      label: 'headline-cancelled', score: 97, headline: 'TOETS ONVOLLEDIG',
      over: { completion_status: 'INCOMPLETE / CANCELLED' },
    },
    {
      label: 'break-no-gateway', score: 41,
      over: {
        network: { adapter_name: 'Ethernet', local_ipv4: '192.168.1.10', default_gateway: '' },
        diagnoses: [poorDiagnosis('DNS_SLOW', 'DNS')],
      },
      breakText: 'Die breek is tussen hierdie rekenaar en die plaaslike Wi-Fi/LAN: geen aktiewe ' +
        'adapter of gateway is bevestig nie.',
      poor: true,
    },
    {
      label: 'break-gateway-silent', score: 42,
      over: {
        network: { adapter_name: 'Wi-Fi', local_ipv4: '10.0.0.5', default_gateway: '10.0.0.138' },
        gateway_ping_statistics: { sent: 10, received: 0, lost: 10, loss_percent: 100 },
      },
      breakText: 'Die breek is op die plaaslike Wi-Fi/LAN-pad: gateway 10.0.0.138 antwoord nie.',
      poor: true,
    },
    {
      label: 'break-dns', score: 43,
      over: {
        dns_measurements: [
          { target: { server: '192.168.1.1' }, name: 'www.example.com', error: 'i/o timeout' },
          { target: { server: '1.1.1.1' }, name: 'www.example.com', error: 'i/o timeout' },
        ],
      },
      breakText: 'Die gateway is bereikbaar, maar DNS-naamoplossing breek.',
      poor: true,
    },
    {
      label: 'break-probe', score: 44,
      over: {
        dns_measurements: [{ target: { server: '1.1.1.1' }, name: 'a.test', duration_ms: 12 }],
        regional_probes: [{ target_id: 'za-probe', probe_id: 'za-jhb-01',
          display_name: 'Johannesburg probe', validation: { trusted: false } }],
      },
      breakText: 'Die plaaslike netwerk en DNS werk, maar die vertroude Kestrovan-probe of ' +
        'internetpad daarheen faal.',
      poor: true,
    },
    {
      label: 'break-web', score: 45,
      over: {
        http_tls_measurements: [{ url: 'https://a.test/', error: 'tls handshake failed' }],
      },
      breakText: 'Die internetpad bereik die probe, maar TCP/TLS of die webdiens se antwoord faal.',
      poor: true,
    },
    {
      label: 'break-destination', score: 46,
      over: { diagnoses: [
        { ...poorDiagnosis('LOCAL_NETWORK_HEALTHY', 'LOCAL_NETWORK'), severity: 'GOOD' },
        poorDiagnosis('DESTINATION_SERVER_DELAY', 'WEB_PERFORMANCE'),
      ] },
      breakText: 'Kestrovan plaas die probleem by die gemete internetpad. Herhaal die toets en gee ' +
        'die gestoorde verslag aan jou ISP as dieselfde fout terugkeer.',
      poor: true,
    },
    {
      label: 'break-local', score: 47,
      over: { diagnoses: [poorDiagnosis('WIFI_WEAK', 'LOCAL_NETWORK')] },
      breakText: 'Kestrovan plaas die probleem by die plaaslike Wi-Fi/LAN. Toets naby die router ' +
        'of met ’n LAN-kabel.',
      poor: true,
    },
  ];

  for (const c of cases) {
    it(`${c.label}: ${c.headline || c.breakText}`, async () => {
      const { host, page } = s;
      const report = baseReport({ config: { profile: c.label }, ...c.over });
      report.health_scores = { overall_internet_health: c.score };
      await writeReport(host, `kestrovan-${c.label}.json`, report);
      await reportRowButton(page, c.label, 'OPEN');
      await eventually(async () => {
        assert.ok(await page.locator('#home').isVisible(), 'the home page is shown');
        assert.equal(await textOf(page.locator('#score')), String(c.score));
      });
      if (c.headline) assert.equal(await textOf(page.locator('#headline')), c.headline);
      if (c.breakText) {
        assert.equal(await textOf(page.locator('#breakSummary')), c.breakText);
        // The hero summary carries the same sentence.
        assert.equal(await textOf(page.locator('#summary')), c.breakText);
      }
      assert.deepEqual(page.kv.errors, []);
    });
  }

  it('a run without a controlled probe says why under the speeds; one with a probe shows no note', async () => {
    const { host, page } = s;
    const note = 'No controlled probe was used: the configured probe "za-jhb-01" is disabled in ' +
      'the targets file targets.json; speed and latency under load were measured against ' +
      'Cloudflare speed test instead.';
    for (const [label, over, want] of [
      ['probe-note', { probe_note: note }, note],
      ['probe-used', {}, ''],
    ]) {
      const report = baseReport({ config: { profile: label }, ...over });
      await writeReport(host, `kestrovan-${label}.json`, report);
      await reportRowButton(page, label, 'OPEN');
      await eventually(async () => {
        assert.equal(await textOf(page.locator('#probeNote')), want);
        assert.equal(await page.locator('#probeNote').isVisible(), want !== '');
      });
    }
    assert.deepEqual(page.kv.errors, []);
  });

  it('the break analysis function agrees with the rendered texts', async () => {
    const { page } = s;
    const r = await page.evaluate(() => window.breakAnalysis({
      network: { adapter_name: 'eth0', default_gateway: '192.168.1.1' },
      gateway_ping_statistics: { sent: 10, received: 0 },
    }));
    assert.equal(r.state, 'poor');
    assert.match(r.text, /gateway 192\.168\.1\.1 antwoord nie\./);
  });
  it('a healthy report: no card in standard mode, a green healthy card and clean quality in technical mode', async () => {
    const { host, page } = s;
    const report = baseReport({
      config: { profile: 'healthy-technical' },
      health_scores: { overall_internet_health: 93 },
      diagnoses: [{ code: 'LOCAL_NETWORK_HEALTHY', category: 'LOCAL_NETWORK', severity: 'GOOD',
        confidence: 'HIGH', summary: 'Local network appears healthy.', technicalExplanation: '',
        evidence: ['gateway loss 0%'], probableCauses: [], recommendedNextChecks: [] }],
      test_contamination: { state: 'CLEAN', reasons: ['No other traffic was seen.'],
        evidence: [], confidence: 'HIGH' },
    });
    await writeReport(host, 'kestrovan-healthy-technical.json', report);
    await reportRowButton(page, 'healthy-technical', 'OPEN');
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
