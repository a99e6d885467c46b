// The devices line once a second device holds a session: each address
// listed, this phone marked, and the two things to do about a stranger,
// each confirmed first: disconnecting the others, and a new pairing code,
// after which this phone goes on in its session and pairs again on reload
// with the code it was sent, while the other one is refused.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, ORIGIN } from './lib/harness.mjs';
import { otherDevice } from './lib/other_device.mjs';

let env, laptop, phone, page;
before(async () => { env = await setup(); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
afterEach(async () => { await phone.closePage(); });

const inSession = (p) => p.evaluate(() => koviTest.state().connected === true && koviTest.state().session);
const items = () => page.locator('#devList li').evaluateAll((lis) => lis.map((li) => ({ text: li.textContent, me: li.classList.contains('me') })));
const toastShowed = (text, from) =>
  waitFor(async () => (await phone.log('toast', from)).some((e) => e.text === text && e.show), `toast "${text}"`);

test('a second device: listed with its address beside this phone, disconnected once confirmed, then shut out by a new pairing code while this phone stays paired', async () => {
  const proxy = await otherDevice(8782);
  let second = null;
  try {
    page = await phone.newPage();
    await phone.open(`/#token=${laptop.token}`);
    await waitFor(() => inSession(page), 'the session', 10000);
    assert.equal(await page.locator('#devCard').isVisible(), false, 'one device: nothing to do');

    second = await phone.browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const other = await second.newPage();
    let otherCloses = 0;
    other.on('websocket', (ws) => ws.on('close', () => { otherCloses += 1; }));
    await other.goto(`${proxy.origin}/#token=${laptop.token}`, { waitUntil: 'load' });
    await waitFor(() => inSession(other), 'the second session', 10000);

    const both = [
      { text: '127.0.0.1 · encrypted — This phone', me: true },
      { text: '127.0.0.2 · encrypted', me: false },
    ];
    await waitFor(async () => JSON.stringify(await items()) === JSON.stringify(both), 'both devices listed', 15000, 100);
    assert.equal(await page.locator('#devCard').isVisible(), true);
    await page.evaluate(() => koviTest.setLang('id'));
    assert.deepEqual((await items()).map((i) => i.text), ['127.0.0.1 · terenkripsi — Ponsel ini', '127.0.0.2 · terenkripsi']);
    assert.equal(await page.locator('#devOthersBtn').textContent(), 'Putuskan yang lain');
    assert.equal(await page.locator('#devCodeBtn').textContent(), 'Kode pairing baru');
    await page.evaluate(() => koviTest.setLang('en'));

    // The first tap only asks; "Cancel" sends nothing.
    let from = await phone.logLength();
    await page.locator('#devOthersBtn').tap();
    assert.equal(await page.locator('#devAsk').isVisible(), true);
    assert.equal(await page.locator('#devActs').isVisible(), false);
    assert.match(await page.locator('#devAskTx').textContent(), /^Disconnect every other device\?/);
    await page.locator('#devNo').tap();
    assert.equal(await page.locator('#devActs').isVisible(), true);
    const commands = async (f) => (await phone.log(null, f)).filter((e) => e.rec && e.rec.action && /disconnect_others|new_pairing_code/.test(e.rec.action));
    assert.deepEqual(await commands(from), [], 'nothing asked of the laptop');

    await page.locator('#devOthersBtn').tap();
    await page.locator('#devYes').tap();
    await toastShowed('The other devices are disconnected', from);
    assert.equal((await commands(from)).length, 1);
    await waitFor(() => otherCloses >= 1, 'the other device\'s session to end');
    assert.equal(await inSession(page), true, 'this phone stays');
    // It holds the code still: it comes back.
    await waitFor(() => inSession(other), 'the other device back', 10000);
    await waitFor(async () => (await items()).length === 2, 'both listed again', 15000, 100);

    from = await phone.logLength();
    await page.locator('#devCodeBtn').tap();
    assert.match(await page.locator('#devAskTx').textContent(), /^Make a new pairing code\?/);
    assert.equal(await page.locator('#devYes').textContent(), 'Make new code');
    await page.locator('#devYes').tap();
    await toastShowed('New pairing code made — scan it on the laptop to pair another device', from);
    const fresh = await page.evaluate(() => koviTest.state().token);
    assert.notEqual(fresh, laptop.token);
    assert.equal(await page.evaluate(() => localStorage.getItem('kovi-token')), fresh, 'kept for a reload');
    const pair = await (await fetch(`${ORIGIN}/pair`)).text();
    assert.ok(pair.includes(`/#token=${fresh}`), 'the laptop shows the new code');
    laptop.token = fresh;  // the program's token from now on
    assert.ok(laptop.stdout.includes('[info] new pairing code from 127.0.0.1'), laptop.stdout);

    // The other device is refused from now on; this phone still acts.
    await waitFor(() => other.locator('#pairCard').isVisible(), 'the other device to see its pairing refused', 10000);
    assert.equal(await page.locator('#devCard').isVisible(), false, 'one device again');
    laptop.clear();
    await page.evaluate(() => koviTest.send('key', { key: 'vol_up' }));
    await waitFor(() => laptop.runs().some((r) => r.includes('XF86AudioRaiseVolume')), 'the volume key through the same session');
    assert.equal(await inSession(page), true);

    await page.reload({ waitUntil: 'load' });
    await waitFor(() => inSession(page), 'the session after a reload, with the new code', 10000);
  } finally {
    await second?.close();
    await proxy.close();
  }
});

test('the count is asked only by the link probe: one question every 2 s, none on top of it', async () => {
  page = await phone.newPage();
  await phone.open(`/#token=${laptop.token}`);
  await waitFor(() => inSession(page), 'the session', 10000);
  const from = await phone.logLength();
  const asks = async () => (await phone.log('ask', from)).filter((e) => e.rec.get === 'devices');
  await waitFor(async () => (await asks()).length >= 3, 'three questions', 15000, 100);
  const times = (await asks()).map((e) => e.now);
  const gaps = times.slice(1).map((at, i) => Math.round(at - times[i]));
  assert.ok(gaps.every((ms) => ms >= 1500), `gaps between the questions: ${gaps.join(', ')} ms`);
});

test('the plain path offers neither: its token could be a listener\'s', async () => {
  page = await phone.newPage({ plain: 'BigInt' });
  await phone.open(`/#token=${laptop.token}`);
  await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the plain socket');
  await page.evaluate(() => koviTest.showDevices(2, [{ address: '127.0.0.1', kind: 'plain', self: true }, { address: '10.0.0.9', kind: 'plain', self: false }]));
  assert.equal(await page.locator('#devCard').isVisible(), false);
});
