// The diagnostic home page against the real App over fakes: progress events
// moving the bar and the connection path, the full test with its busy-network
// dialog, a cancelled run's error record, and the view mode.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { session, openPage, eventually, textOf, waitFor } from './fixture.mjs';

const progress = (over) => ({
  type: 'STAGE_STARTED', stage: '', message: '', target: '', bytes: 0,
  completedStages: 0, totalStages: 9, elapsedMs: 0, ...over,
});

// Which path nodes are marked active and done.
async function pathState(page) {
  return page.evaluate(() => [0, 1, 2, 3, 4].map((i) => {
    const n = document.getElementById('pathNode' + i);
    if (n.classList.contains('active')) return 'active';
    return n.classList.contains('done') ? 'done' : '-';
  }));
}

function expectedPath(index) {
  return [0, 1, 2, 3, 4].map((i) => (i < index ? 'done' : i === index ? 'active' : '-'));
}

describe('progress events', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  it('a third of the stages sets the bar to 33.33% and stops the sweep', async () => {
    const { host, page } = s;
    await host.emit('diagnostic-progress', progress({
      stage: 'DNS', message: 'Testing DNS', completedStages: 3, totalStages: 9,
      target: '1.1.1.1',
    }));
    await eventually(async () => {
      assert.equal(await textOf(page.locator('#progressStage')), 'Toets DNS…');
    });
    assert.ok(await page.locator('#progressBlock').isVisible());
    assert.equal(await textOf(page.locator('#progressTarget')), 'Teiken: 1.1.1.1');
    const bar = await page.locator('#progressBar').evaluate((el) => ({
      width: parseFloat(el.style.width),
      animation: getComputedStyle(el).animationName,
    }));
    assert.ok(Math.abs(bar.width - 100 / 3) < 0.01, `bar width ${bar.width}`);
    assert.equal(bar.animation, 'none');
  });

  it('a transfer without target shows the megabytes moved', async () => {
    const { host, page } = s;
    await host.emit('diagnostic-progress', progress({
      type: 'BYTES_TRANSFERRED', stage: 'FALLBACK_LOAD', message: 'Transfer complete',
      bytes: 12345678, completedStages: 5,
    }));
    await eventually(async () => {
      assert.equal(await textOf(page.locator('#progressStage')), 'Die oordrag is klaar.');
      assert.equal(await textOf(page.locator('#progressTarget')), 'Oorgedra: 12.3 MB');
    });
  });

  // The run's messages are English; the page speaks Afrikaans from the
  // event's codes, the application's own preparatory steps included.
  const lineCases = [
    { ev: { type: 'TEST_STARTED', stage: 'PREPARING', message: 'Preparing' },
      line: 'Berei die diagnose voor…', why: "the application's first step" },
    { ev: { type: 'STAGE_STARTED', stage: 'LOCAL_DISCOVERY', message: 'Scanning' },
      line: 'Skandeer die plaaslike netwerk. Dit neem gewoonlik 20–30 sekondes…',
      why: "the application's local discovery" },
    { ev: { type: 'STAGE_COMPLETED', stage: 'TRACEROUTE', outcome: 'NOT_ATTEMPTED',
      message: 'Traceroute not attempted: names do not resolve' },
    line: 'Die roete: nie probeer nie.', why: 'a stage that was skipped is not "done"' },
    { ev: { type: 'STAGE_COMPLETED', stage: 'DNS', outcome: 'FAILED',
      message: 'DNS test failed: i/o timeout' },
    line: 'Die DNS-toets: misluk.', why: 'a stage that failed' },
    { ev: { type: 'STAGE_STARTED', stage: 'GATEWAY', message: 'Testing gateway' },
      line: 'Toets die gateway…', why: 'a stage starts' },
    { ev: { type: 'STAGE_COMPLETED', stage: 'GATEWAY', message: 'Completed' },
      line: 'Die gateway is getoets.', why: 'a stage ends' },
    { ev: { type: 'TARGET_STARTED', stage: 'PUBLIC_SERVICES', message: 'Testing target',
      target: 'Shop' }, line: 'Toets Shop…', why: 'a target starts' },
    { ev: { type: 'TARGET_COMPLETED', stage: 'PUBLIC_SERVICES', message: 'Target complete',
      target: 'Shop' }, line: 'Shop is getoets.', why: 'measured' },
    { ev: { type: 'TARGET_COMPLETED', stage: 'PUBLIC_SERVICES', message: 'Target complete',
      target: 'Shop', outcome: 'NOT_ATTEMPTED' }, line: 'Shop is nie getoets nie.',
      why: 'not attempted is not "complete"' },
    { ev: { type: 'TARGET_COMPLETED', stage: 'PUBLIC_SERVICES', message: 'Target complete',
      target: 'Shop', outcome: 'FAILED' }, line: 'Die toets van Shop het misluk.', why: 'failed' },
    { ev: { type: 'STAGE_PROGRESS', stage: 'DOWNLOAD_LOADED_LATENCY', target: 'JHB',
      message: 'Download test and loaded latency' },
    line: 'Aflaaitoets en latensie onder las na JHB…', why: 'a phase starts' },
    { ev: { type: 'STAGE_PROGRESS', stage: 'DOWNLOAD_LOADED_LATENCY', target: 'JHB',
      message: 'Download test and loaded latency complete' },
    line: 'Die aflaaitoets na JHB is klaar.', why: 'the same phase again is its end' },
    { ev: { type: 'DIAGNOSIS_STARTED', stage: 'ANALYSIS', message: 'Analysing results' },
      line: 'Ontleed die resultate…', why: 'analysis' },
    { ev: { type: 'SOMETHING_NEW', stage: 'ELSEWHERE', message: 'An English sentence' },
      line: 'Die toets loop…', why: 'an event the page has no words for' },
  ];
  it('each event reads as one Afrikaans sentence, in order', async () => {
    const { host, page } = s;
    for (const c of lineCases) {
      await host.emit('diagnostic-progress', progress({ completedStages: 4, ...c.ev }));
      await eventually(async () => {
        assert.equal(await textOf(page.locator('#progressStage')), c.line, c.why);
      });
    }
    assert.ok(!page.kv.console.some((m) => m.startsWith('missing_word')), page.kv.console.join('\n'));
  });

  // The five texts and the node each one lights up.
  const pathCases = [
    { message: 'Testing DNS', index: 4, why: '"dns": websites and services' },
    { message: 'Checking controlled probe', index: 3, why: '"probe"' },
    { message: 'Testing gateway', index: 1, why: '"gateway": Wi-Fi / LAN' },
    { message: 'Running traceroute', index: 2, why: 'nothing matches, "route" raises 0 to 2' },
    { message: 'Checking local environment', index: 1, why: '"local"' },
  ];
  for (const c of pathCases) {
    it(`"${c.message}" highlights path node ${c.index} (${c.why})`, async () => {
      const { host, page } = s;
      assert.equal(await page.evaluate((m) => window.kestrovanPage.views.home.pathNodeIndex(m),
        c.message), c.index);
      await host.emit('diagnostic-progress', progress({ message: c.message, completedStages: 2 }));
      await eventually(async () => {
        assert.deepEqual(await pathState(page), expectedPath(c.index));
      });
    });
  }

  it('the end of a test leaves no node active', async () => {
    const { host, page } = s;
    await host.emit('diagnostic-progress', progress({ message: 'Testing DNS', completedStages: 4 }));
    await eventually(async () => assert.deepEqual(await pathState(page), expectedPath(4)));
    await host.emit('diagnostic-progress', progress({
      type: 'TEST_COMPLETED', stage: '', message: 'Diagnostic complete', completedStages: 9,
    }));
    await eventually(async () => {
      assert.equal(await textOf(page.locator('#progressStage')), 'Die diagnose is voltooi.');
      const state = await pathState(page);
      assert.ok(!state.includes('active'), `path ${state}`);
    });
    assert.deepEqual(page.kv.errors, []);
  });
});

describe('start-up and probe readiness', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  it('the tiles show the network that Readiness found', async () => {
    const { page } = s;
    await eventually(async () => {
      assert.equal(await textOf(page.locator('#readinessLine')),
        'Jou plaaslike netwerk is gevind. Kestrovan is gereed.');
    });
    assert.match(await textOf(page.locator('#tileAdapter')), /Ethernet/);
    assert.match(await textOf(page.locator('#tileLocalIp')), /192\.168\.1\.10/);
    assert.match(await textOf(page.locator('#tileGateway')), /192\.168\.1\.1/);
    assert.match(await textOf(page.locator('#versionLine')), /Weergawe 0\.3\.8-beta/);
    // Every word of the document came from the catalogue.
    const unfilled = await page.evaluate(() => [...document.querySelectorAll(
      '[data-af], [data-en], [data-af-label], [data-af-alt]')]
      .filter((el) => !(el.textContent || el.getAttribute('aria-label') || el.getAttribute('alt')))
      .map((el) => el.outerHTML));
    assert.deepEqual(unfilled, []);
    assert.equal(await page.getByRole('navigation', { name: 'Bladsye' }).count(), 1);
    assert.equal(await page.getByAltText('Ardwen Kestrovan Manager').count(), 1);
    assert.ok(!page.kv.console.some((m) => m.startsWith('missing_word')), page.kv.console.join('\n'));
  });

  const states = [
    { state: 'ONLINE_TRUSTED', tile: 'AANLYN · VERTROU', pill: 'Probe aanlyn' },
    { state: 'IDENTITY_MISMATCH', tile: 'IDENTITEIT STEM NIE OOREEN NIE', pill: 'Aandag nodig' },
    { state: 'SOME_NEW_STATE', tile: 'SOME NEW STATE', pill: 'Aandag nodig' },
    { state: 'CHECKING', tile: 'KONTROLEER', pill: 'Kontroleer' },
  ];
  for (const c of states) {
    it(`a probe-readiness event with ${c.state} shows "${c.tile}" and "${c.pill}"`, async () => {
      const { host, page } = s;
      await host.emit('probe-readiness', { probeId: 'za-jhb-01', state: c.state });
      await eventually(async () => {
        assert.match(await textOf(page.locator('#tileProbe')), new RegExp(c.tile));
        assert.equal(await textOf(page.locator('#probePill')), c.pill);
      });
    });
  }
});

describe('full test with a busy network', () => {
  let s;
  before(async () => {
    s = await session({ scenario: { traffic: { receiveMbps: 12.34, transmitMbps: 0.46 } } });
  });
  after(async () => { await s?.done(); });

  const dialog = (page) => page.getByRole('dialog');

  async function openDialog(page) {
    await page.getByRole('button', { name: 'TOETS MY INTERNET VOLLEDIG' }).click();
    await eventually(async () => assert.ok(await dialog(page).isVisible(), 'dialog shown'));
  }

  it('shows the measured traffic; KANSELLEER closes without a test', async () => {
    const { host, page } = s;
    await openDialog(page);
    const text = await textOf(dialog(page));
    assert.match(text, /NETWERK IS BESIG/);
    assert.match(text, /Huidige rekenaar-download 12\.3 Mbps/);
    assert.match(text, /Huidige rekenaar-upload 0\.5 Mbps/);
    await dialog(page).getByRole('button', { name: 'KANSELLEER', exact: true }).click();
    await eventually(async () => assert.ok(!(await dialog(page).isVisible())));
    assert.equal((await host.calls('StartTest')).length, 0);
    // The preparation is over: the button is back.
    await eventually(async () => {
      assert.ok(await page.getByRole('button', { name: 'TOETS MY INTERNET VOLLEDIG' }).isEnabled());
    });
  });

  it('TOETS IN ELK GEVAL runs the full test and renders its report', async () => {
    const { host, page } = s;
    await openDialog(page);
    // Every line the real run's events put on the page.
    await page.evaluate(() => {
      window.stageLines = [];
      const stage = document.getElementById('progressStage');
      new MutationObserver(() => window.stageLines.push(stage.textContent))
        .observe(stage, { childList: true, characterData: true, subtree: true });
    });
    await dialog(page).getByRole('button', { name: 'TOETS IN ELK GEVAL' }).click();
    const starts = await waitFor(async () => {
      const c = await host.calls('StartTest');
      return c.length ? c : null;
    }, 10000, 'StartTest called');
    assert.deepEqual(JSON.parse(starts[0].args), [{ Profile: 'full', Website: '' }]);
    await eventually(async () => {
      assert.notEqual(await textOf(page.locator('#headline')), 'GEREED OM TE TOETS');
      assert.match(await textOf(page.locator('#score')), /^\d+$/);
    }, 15000);
    // Each event had its own Afrikaans words: none fell back to the
    // general line, none showed the run's English message.
    const lines = await page.evaluate(() => window.stageLines);
    assert.ok(lines.includes('Toets die gateway…') && lines.includes('Die diagnose is voltooi.'),
      lines.join(' | '));
    const odd = lines.filter((l) => l === 'Die toets loop…' || /Testing|Checking|complete|Target/.test(l));
    assert.deepEqual(odd, []);
    assert.deepEqual(page.kv.errors, []);
  });

  it('WAG EN TOETS WEER prepares again after 5 seconds', async () => {
    const { host, page } = s;
    await openDialog(page);
    const before = (await host.calls('Preflight')).length;
    await dialog(page).getByRole('button', { name: 'WAG EN TOETS WEER' }).click();
    await eventually(async () => assert.ok(!(await dialog(page).isVisible())));
    const preflights = await waitFor(async () => {
      const c = await host.calls('Preflight');
      return c.length > before ? c : null;
    }, 12000, 'a second preflight');
    const gap = preflights[before].atMs - preflights[before - 1].atMs;
    assert.ok(gap >= 5000, `repeated after ${gap} ms`);
    // Still busy: the dialog opens again.
    await eventually(async () => assert.ok(await dialog(page).isVisible()), 8000);
    await dialog(page).getByRole('button', { name: 'KANSELLEER', exact: true }).click();
  });
});

describe('a run that ends with an error record', () => {
  let s;
  before(async () => { s = await session({ scenario: { holdRun: true } }); });
  after(async () => { await s?.done(); });

  it('cancelling a running test shows the record\'s Message in the home error line', async () => {
    const { host, page } = s;
    await page.getByRole('button', { name: 'TOETS MY INTERNET VOLLEDIG' }).click();
    const cancel = page.getByRole('button', { name: 'KANSELLEER TOETS' });
    await eventually(async () => assert.ok(await cancel.isVisible(), 'cancel button shown'));
    // The run is held inside StartTest; CancelTest must get through beside it.
    await waitFor(async () => (await host.calls('StartTest')).length > 0, 10000, 'StartTest');
    // Meanwhile the page says a test runs, and shows no figure as a result.
    assert.equal(await textOf(page.locator('#headline')), 'TOETS LOOP…');
    assert.equal(await textOf(page.locator('#score')), '—');
    assert.equal(await textOf(page.locator('#metricPing')), 'Word gemeet…');
    assert.equal(await textOf(page.locator('#metricDownload')), 'Word gemeet…');
    await cancel.click();
    const line = page.locator('#homeError');
    await eventually(async () => {
      assert.equal(await textOf(line), 'The test was cancelled safely.');
    }, 15000);
    // Nothing was rendered: the page is ready for the next test again.
    assert.equal(await textOf(page.locator('#headline')), 'GEREED OM TE TOETS');
    assert.equal(await textOf(page.locator('#breakSummary')), 'Nog geen toetsresultaat nie.');
    assert.equal(await line.getAttribute('role'), 'alert');
    assert.ok(!(await cancel.isVisible()), 'cancel button hidden again');
    assert.equal((await host.calls('CancelTest')).length, 1);
    // The cancelled run was saved all the same.
    const reports = await host.call('Reports');
    assert.equal(reports.length, 1);
    assert.equal(reports[0].status, 'INCOMPLETE / CANCELLED');
  });
});

describe('view mode', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s?.done(); });

  async function mode(page) {
    return page.evaluate(() => {
      const shown = (id) => {
        const el = document.getElementById(id);
        return !el.hidden && getComputedStyle(el).display !== 'none';
      };
      return {
        technical: document.body.classList.contains('technical-mode'),
        button: document.getElementById('viewModeButton').textContent.trim(),
        block: shown('technicalBlock'),
        devices: shown('securityTechnical'),
      };
    });
  }

  it('technical mode shows the technical blocks and survives a reload and a new window', async () => {
    const { host, page, context } = s;
    assert.deepEqual(await mode(page), { technical: false, button: 'TEGNIESE AANSIG', block: false, devices: false });
    await page.getByRole('button', { name: 'TEGNIESE AANSIG' }).click();
    const technical = { technical: true, button: 'STANDAARDAANSIG', block: true, devices: true };
    await eventually(async () => assert.deepEqual(await mode(page), technical));
    await page.reload();
    await eventually(async () => assert.deepEqual(await mode(page), technical));
    await page.close();
    const again = await openPage(context, host);
    await eventually(async () => assert.deepEqual(await mode(again), technical));
    await again.getByRole('button', { name: 'STANDAARDAANSIG' }).click();
    await eventually(async () => {
      assert.deepEqual(await mode(again), { technical: false, button: 'TEGNIESE AANSIG', block: false, devices: false });
    });
  });
});
