// Remembered phones in the page: "Yes" keeps a device key, with which the
// page pairs again after restarts of the program (new tokens) with no scan,
// from a cold start of the page to an action on the laptop; "Only for now"
// keeps today's way; a phone forgotten from the page (itself, or another
// from the devices list) or from `kovi --forget-phones` is refused after the
// next restart; a devices file copied from another user is set aside.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { statSync, readFileSync, existsSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { setup, waitFor, ORIGIN } from './lib/harness.mjs';
import { otherDevice } from './lib/other_device.mjs';

let env, laptop, phone, page;
before(async () => { env = await setup(); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
afterEach(async () => { await phone.closePage(); });

const devicesFile = () => join(laptop.dir, '.local/state/kovi/devices.json');
// Each test's phones are its own: the program reads the file at every use.
beforeEach(() => {
  rmSync(devicesFile(), { force: true });
  rmSync(devicesFile() + '.set-aside', { force: true });
});
const filePhones = () => (existsSync(devicesFile()) ? JSON.parse(readFileSync(devicesFile(), 'utf8')).phones : []);
const state = (p = page) => p.evaluate(() => koviTest.state());
// Both false while the page is still being replaced by a new load.
const inSession = (p = page) => p.evaluate(() => !!window.koviTest && koviTest.state().connected === true && koviTest.state().session)
  .catch(() => false);
const expired = (p = page) => p.evaluate(() => !document.getElementById('pairCard').hidden &&
  document.getElementById('pairTx').textContent === 'Pairing expired — scan the new QR code on the laptop').catch(() => false);

// A scan of the laptop's code on a fresh phone, then the question's answer.
async function scan(answer, p = null, origin = ORIGIN) {
  if (!p) {
    page = await phone.newPage({ askStay: true });
    p = page;
  }
  await p.goto(`${origin}/#token=${laptop.token}`, { waitUntil: 'load' });
  await waitFor(() => inSession(p), 'the session', 10000);
  await p.locator('#stayCard').waitFor({ state: 'visible' });
  assert.equal(await p.locator('#stayTx').textContent(), 'Stay paired when the laptop restarts?');
  await p.locator(answer === 'yes' ? '#stayYes' : '#stayNo').tap();
  await p.locator('#stayCard').waitFor({ state: 'hidden' });
  if (answer === 'yes') await waitFor(async () => (await state(p)).phoneId !== '', 'the device key kept', 5000);
  return p;
}

// Opens the page as the home-screen icon does; true once it is in a session.
async function coldStart(p = page, origin = ORIGIN) {
  await p.goto(`${origin}/`, { waitUntil: 'commit' });
  let paired = false;
  await waitFor(async () => (paired = await inSession(p)) || expired(p), 'a session or a refusal', 15000, 5);
  return paired;
}

test('"Yes" keeps this phone paired across three restarts: no scan, the action reaches the laptop, the terminal says so', async () => {
  await scan('yes');
  const [kept] = filePhones();
  assert.equal(kept.id, (await state()).phoneId);
  assert.equal(statSync(devicesFile()).mode & 0o777, 0o600);
  assert.ok(laptop.stdout.includes(`[info] phone remembered: ${kept.name} from 127.0.0.1\n`), laptop.stdout);
  await page.locator('#phonesCard summary').tap();
  assert.deepEqual((await state()).phones, [{ id: kept.id, name: kept.name, self: true }]);
  assert.match(await page.locator('#phoneList li').textContent(), /This phone/);
  assert.equal(await page.locator('#phonesNote').textContent(),
    `Remembered for ${ORIGIN} only: when the laptop's address on the Wi-Fi changes, scan the QR code again.`);
  await page.evaluate(() => koviTest.setLang('id'));
  assert.equal(await page.locator('#phonesCard summary').textContent(), 'Ponsel yang diingat');
  await page.evaluate(() => koviTest.setLang('en'));
  // Its name, as the laptop shows it, changed on the page.
  await page.locator('#phoneNameIn').fill('Rosa\u0007 phone');
  await page.locator('#phoneNameBtn').tap();
  await waitFor(() => filePhones()[0]?.name === 'Rosa phone', 'the new name kept', 5000);
  kept.name = 'Rosa phone';

  const times = [];
  for (let i = 0; i < 3; i++) {
    const old = laptop.token;
    await laptop.restartKovi();
    assert.notEqual(laptop.token, old, 'a new run, a new token');
    assert.ok(laptop.stdout.includes('[info] 1 remembered phone (kovi --forget-phones forgets them)\n'), laptop.stdout);
    laptop.clear();
    const t0 = performance.now();
    assert.ok(await coldStart(), `restart ${i + 1}: paired again`);
    await page.evaluate(() => koviTest.send('key', { key: 'vol_up' }));
    await waitFor(() => laptop.runs().some((r) => r.join(' ') === 'key XF86AudioRaiseVolume'), 'the key on the laptop', 5000, 5);
    times.push(performance.now() - t0);
    const s = await state();
    assert.equal(s.viaPhone, true);
    assert.equal(s.token, laptop.token, 'the current token came inside the session');
    assert.equal(await page.locator('#stayCard').isVisible(), false, 'a remembered phone is not asked again');
    await waitFor(() => laptop.stdout.includes(`[info] remembered phone ${kept.name} from 127.0.0.1\n`), 'the terminal line', 5000);
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`cold start to the first action on a restarted laptop: ${times.map((t) => Math.round(t)).join(', ')} ms; median ${Math.round(sorted[1])} ms`);
  assert.ok(filePhones()[0].lastSeen >= kept.lastSeen);
});

test('"Only for now": nothing is kept, and after a restart the page asks for a scan as before', async () => {
  await scan('no');
  assert.equal((await state()).phoneId, '');
  assert.deepEqual(filePhones(), []);
  await laptop.restartKovi();
  assert.equal(await coldStart(), false);
  await waitFor(() => expired(), 'the pairing expired', 15000);
});

test('forgotten from the page, another phone from the devices list and this one from its own list: neither comes back after a restart', async () => {
  const proxy = await otherDevice(8783);
  const second = await phone.browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  try {
    await scan('yes');
    const other = await scan('yes', await second.newPage(), proxy.origin);
    const otherId = (await state(other)).phoneId;
    assert.equal(filePhones().length, 2);
    // The devices list offers to forget the other phone where it is connected.
    const forgetOther = page.locator('#devList li', { hasText: '127.0.0.2' }).locator('button');
    await forgetOther.waitFor({ state: 'visible', timeout: 15000 });
    assert.equal(await forgetOther.textContent(), 'Forget');
    await forgetOther.tap();
    await waitFor(() => filePhones().every((p) => p.id !== otherId), 'the other phone forgotten', 5000);
    await waitFor(() => /\[info\] remembered phone \S+ forgotten, from 127\.0\.0\.1\n/.test(laptop.stdout), 'the terminal line', 5000);
    // Its open session ended; it came back with the token of this run, and
    // has learnt that its key is gone.
    await waitFor(async () => (await state(other)).phoneId === '', 'the other phone told', 15000);

    // This phone forgets itself in its own list.
    await page.locator('#phonesCard summary').tap();
    await page.locator('#phoneList li.me button').tap();
    await waitFor(() => filePhones().length === 0, 'this phone forgotten', 5000);
    assert.equal((await state()).phoneId, '');

    await laptop.restartKovi();
    assert.equal(await coldStart(), false);
    await waitFor(() => expired(), 'the pairing expired', 15000);
    assert.equal(await coldStart(other, proxy.origin), false);
    await waitFor(() => expired(other), 'the other phone refused too', 15000);
  } finally {
    await second.close();
    await proxy.close();
  }
});

test('`kovi --forget-phones` forgets every phone from the laptop: the next session is refused', async () => {
  await scan('yes');
  const r = spawnSync(laptop.program, ['--forget-phones'], { env: { HOME: laptop.dir, PATH: '/usr/bin:/bin' }, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, '[info] forgot 1 remembered phone; a running kovi refuses them from now on\n');
  // The running program ends the remembered session; the page goes on with
  // this run's token and learns that its key is gone.
  await waitFor(async () => (await state()).phoneId === '', 'the key dropped', 15000);
  await laptop.restartKovi();
  assert.equal(await coldStart(), false);
  await waitFor(() => expired(), 'the pairing expired', 15000);
});

test('a devices file copied from another user is set aside with a warning and opens nothing', async () => {
  await scan('yes');
  const [kept] = filePhones();
  await laptop.stopKovi();
  // The same phone, in a file written for another account.
  const foreign = JSON.parse(readFileSync(devicesFile(), 'utf8'));
  foreign.user += 1;
  writeFileSync(devicesFile(), JSON.stringify(foreign), { mode: 0o600 });
  await laptop.startKovi();
  assert.ok(laptop.stderr.includes(`[warn] remembered phones: ${devicesFile()} is damaged: written for another user; set aside`), laptop.stderr);
  assert.ok(existsSync(devicesFile() + '.set-aside'));
  assert.equal(await coldStart(), false);
  await waitFor(() => expired(), 'the pairing expired', 15000);
  assert.equal((await state()).phoneId, '', 'the refused key is dropped');
  assert.ok(!laptop.stdout.includes(`remembered phone ${kept.name} from`), laptop.stdout);
});
