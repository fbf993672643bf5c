// The network devices page against the real App and its inventory file:
// names from the network shown as text and never run, the review actions
// and naming written to the file.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { session, eventually, textOf, readJSON } from './fixture.mjs';

const MARKUP = '<img src=x onerror=window.__pwned=1>';

const device = (mac, ip, over = {}) => ({
  mac_address: mac, ip_addresses: [ip], ipv4_addresses: [ip], discovery_methods: ['ARP'],
  reachable: true, ...over,
});

const scenario = {
  devices: [
    device('aa:bb:cc:00:00:01', '192.168.1.50', { hostname: MARKUP }),
    device('aa:bb:cc:00:00:02', '192.168.1.51', { vendor: 'Acme Vision' }),
    device('aa:bb:cc:00:00:03', '192.168.1.52', { hostname: 'printer.local',
      mdns_names: ['printer.local'] }),
  ],
};

describe('network devices page', () => {
  let s;
  let inventory;
  before(async () => {
    s = await session({ scenario });
    inventory = (await s.host.info()).inventoryPath;
    await s.page.getByRole('button', { name: 'Netwerktoestelle', exact: true }).click();
    // The first refresh (a whole preflight) lists the devices.
    await eventually(async () => {
      assert.match(await textOf(s.page.locator('#onlineDeviceList')), /printer\.local/);
    }, 20000);
  });
  after(async () => { await s?.done(); });

  const fileDevice = (ip) => readJSON(inventory).devices.find((d) => d.ip_addresses.includes(ip));
  const card = (page, within, text) => page.locator(within)
    .locator('.device-card, .device-review').filter({ hasText: text }).first();

  it('a host name with markup is shown as text and never runs', async () => {
    const { page } = s;
    await eventually(async () => {
      assert.match(await textOf(page.locator('#onlineDeviceList')), /<img src=x onerror=window\.__pwned=1>/);
    });
    assert.equal(await page.locator('#devices img[src="x"]').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(s.page.kv.errors, []);
  });

  it('the page and the accuracy note name the platform the program runs on', async () => {
    const { page } = s;
    const platform = process.platform === 'win32' ? 'Windows' : 'Linux';
    await eventually(async () => {
      assert.match(await textOf(page.locator('#devicesHeaderText')),
        new RegExp(`vanaf hierdie ${platform}-rekenaar op Wi-Fi`));
      assert.match(await textOf(page.locator('#presenceAccuracy')),
        new RegExp(`vanaf hierdie ${platform}-rekenaar sigbaar`));
    });
  });

  it('names from the network, the vendor and the mDNS name give their sources', async () => {
    const { page } = s;
    const vendor = await textOf(card(page, '#onlineDeviceList', 'Acme Vision'));
    assert.match(vendor, /Onbekende Acme Vision-toestel/);
    assert.match(vendor, /Naambron: Vervaardiger herken/);
    const printer = await textOf(card(page, '#onlineDeviceList', 'printer.local'));
    assert.match(printer, /Naambron: mDNS-naam/);
    assert.match(printer, /1 waarneming(?!s)/);
    // Seen times in the page's one date form.
    assert.match(printer,
      /Eerste gesien: \d{4}-\d\d-\d\d \d\d:\d\d · Laaste gesien: \d{4}-\d\d-\d\d \d\d:\d\d · /);
  });

  it('review actions write the trust state to the inventory file', async () => {
    const { page } = s;
    const review = card(page, '#reviewPanel', 'Acme Vision');
    await review.getByRole('button', { name: 'JA, DIT IS MYNE' }).click();
    await eventually(async () => {
      assert.equal(await textOf(page.locator('#discoveryStatus')), 'Toestelkeuse is gestoor.');
    });
    assert.equal(fileDevice('192.168.1.51').trust_state, 'TRUSTED');

    const printer = card(page, '#reviewPanel', 'printer.local');
    await printer.getByRole('button', { name: 'EK KEN DIT NIE' }).click();
    await eventually(async () => assert.equal(fileDevice('192.168.1.52').trust_state, 'UNKNOWN'));
    // Still reachable and unknown: labelled ONBEKEND, and it stays up for review.
    await eventually(async () => {
      assert.match(await textOf(card(page, '#onlineDeviceList', 'printer.local')), /ONBEKEND/);
    });
    assert.ok(await card(page, '#reviewPanel', 'printer.local').isVisible());
    assert.equal(await card(page, '#reviewPanel', 'Acme Vision').count(), 0);
  });

  it('a name typed by the user is saved trimmed and shown as text', async () => {
    const { page } = s;
    const target = card(page, '#onlineDeviceList', 'Acme Vision');
    page.once('dialog', (d) => {
      assert.equal(d.type(), 'prompt');
      assert.equal(d.message(), 'Gee hierdie toestel ’n herkenbare naam:');
      d.accept(`  ${MARKUP} kombuis  `);
    });
    await target.getByRole('button', { name: 'GEE NAAM' }).click();
    await eventually(async () => {
      assert.equal(fileDevice('192.168.1.51').user_assigned_name, `${MARKUP} kombuis`);
    });
    const named = card(page, '#onlineDeviceList', 'kombuis');
    await eventually(async () => {
      assert.match(await textOf(named), /Naambron: Jou naam/);
      assert.ok(await named.getByRole('button', { name: 'VERANDER NAAM' }).isVisible());
    });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#devices img[src="x"]').count(), 0);

    // Cancelling the prompt changes nothing.
    page.once('dialog', (d) => d.dismiss());
    await named.getByRole('button', { name: 'VERANDER NAAM' }).click();
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(fileDevice('192.168.1.51').user_assigned_name, `${MARKUP} kombuis`);
  });
  it('a background presence update marks the navigation button while devices need review', async () => {
    const { host, page } = s;
    const nav = page.locator('#navDevices');
    const marked = () => nav.evaluate((el) => el.classList.contains('needs-attention'));
    await host.emit('network-presence-updated', { visibleNow: 3, knownDevices: 3, newDevices: 1,
      needsReview: 2, offlineDevices: 0, reviewDevices: [], accuracyMessage: 'x' });
    await eventually(async () => assert.equal(await marked(), true));
    await host.emit('network-presence-updated', { visibleNow: 3, knownDevices: 3, newDevices: 0,
      needsReview: 0, offlineDevices: 0, reviewDevices: [], accuracyMessage: 'x' });
    await eventually(async () => assert.equal(await marked(), false));
  });

  it('an inventory that cannot be read is an error on the page, not an empty success', async () => {
    const { page } = s;
    writeFileSync(inventory, '{"devices": [');
    await page.locator('#networkRefreshButton').click();
    await eventually(async () => {
      const status = page.locator('#discoveryStatus');
      assert.match(await textOf(status), /^Kestrovan could not update its list of devices: .*network-inventory\.json/);
      assert.equal(await status.evaluate((el) => el.classList.contains('error')), true);
    }, 20000);
    // The user's file is left for them to mend, not overwritten.
    assert.equal(readFileSync(inventory, 'utf8'), '{"devices": [');
  });
});
