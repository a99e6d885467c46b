// What the secure session promises, seen from the browser: once the page has
// loaded, the token is in no address, query, body or socket message it sends,
// and the socket carries nothing but sealed binary messages; the page shows
// how many devices hold a session; a browser without what the session needs
// takes the plain path and says so.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, Phone, PORT, ORIGIN, SECURE_NEEDS } from './lib/harness.mjs';
import { otherDevice } from './lib/other_device.mjs';
import { paintRoot } from './lib/screen.mjs';

let env, laptop, phone, page;
before(async () => {
  env = await setup();
  ({ laptop, phone } = env);
  paintRoot(laptop.display, [{ x: 0, y: 0, w: 1280, h: 800, rgb: 0x2040E0 }, { x: 100, y: 100, w: 300, h: 200, rgb: 0xF0E020 }]);
});
after(async () => { await env?.close(); });
afterEach(async () => { await phone.closePage(); });

// Everything the browser sends and gets for the page: requests with their
// bodies, and each socket with its frames as they crossed.
function recordTraffic(p) {
  const requests = [];
  const sockets = [];
  p.on('request', (r) => requests.push({ url: r.url(), body: r.postData() ?? '' }));
  p.on('websocket', (ws) => {
    const s = { url: ws.url(), sent: [], got: [] };
    sockets.push(s);
    ws.on('framesent', (f) => s.sent.push(f.payload));
    ws.on('framereceived', (f) => s.got.push(f.payload));
  });
  return { requests, sockets };
}

const sessionUp = (p) => waitFor(() => p.evaluate(() => koviTest.state().connected === true && koviTest.state().session), 'the session', 10000);
const holds = (payload, text) => Buffer.from(payload).includes(Buffer.from(text, 'utf8'));

test('from the pairing address on, the token is in nothing the page sends, the address bar has none, and the socket speaks only sealed binary', async () => {
  page = await phone.newPage();
  const { requests, sockets } = recordTraffic(page);
  await phone.open(`/#token=${laptop.token}`);
  await sessionUp(page);
  assert.equal(page.url(), `${ORIGIN}/`, 'the token is out of the address bar');
  assert.equal(await page.locator('#plainCard').isVisible(), false, 'no plain-path note in a session');

  // A password typed in the keyboard card, a button, the screen viewer.
  const secret = 'Tr0ub4dor&3-sesame';
  laptop.clear();
  await page.locator('#kbd').fill(secret);
  await waitFor(() => laptop.runs().some((r) => r.includes(secret)), 'the laptop to type the password');
  await page.locator('nav [data-act] >> nth=1').tap();
  await waitFor(() => laptop.runs().some((r) => r.includes('XF86AudioRaiseVolume')), 'the volume key');
  await page.locator('#screenOn').tap();
  await waitFor(async () => (await phone.log('picture')).length > 0, 'a picture in the session');
  await waitFor(async () => (await phone.log('answer')).some((e) => e.rec?.frame === 'still'), 'an unchanged screen confirmed');
  // The page's records, read where it sealed them: the password went over the socket.
  assert.ok((await phone.sent()).some((e) => e.secure && e.rec?.action === 'type' && e.rec.text === secret), 'the password was sealed and sent');

  // A reload: the stored token pairs again, and still appears nowhere.
  await page.reload({ waitUntil: 'load' });
  await sessionUp(page);
  assert.equal(page.url(), `${ORIGIN}/`);

  // What is sent of an address ends before its fragment.
  const sent = (r) => r.url.split('#')[0];
  assert.equal(sent(requests[0]), `${ORIGIN}/`, 'the first load asks for the page alone');
  const later = requests.slice(1);
  assert.ok(later.some((r) => r.url === `${ORIGIN}/`), 'the reload is among the requests');
  const leaking = requests.filter((r) => sent(r).includes(laptop.token) || r.body.includes(laptop.token) || sent(r).includes('token='));
  assert.deepEqual(leaking, [], 'requests that hold the token');
  assert.ok(!later.some((r) => /\/(api|frame|monitors|update)\b/.test(new URL(r.url).pathname)), later.map((r) => r.url).join('\n'));

  assert.ok(sockets.length >= 2, `${sockets.length} sockets before and after the reload`);
  for (const [i, s] of sockets.entries()) {
    assert.equal(s.url, `ws://127.0.0.1:${PORT}/ws`, `socket ${i}: no token in its address`);
    const all = [...s.sent, ...s.got];
    assert.ok(all.length >= 4, `socket ${i}: ${all.length} frames`);
    assert.deepEqual(all.filter((f) => typeof f === 'string'), [], `socket ${i}: text frames`);
    assert.deepEqual([s.sent[0].length, s.got[0].length], [48, 48], `socket ${i}: the handshake's two messages`);
    for (const text of [laptop.token, secret, '"action"', '"get"', 'frame', 'XF86', 'vol_up']) {
      assert.equal(all.filter((f) => holds(f, text)).length, 0, `socket ${i}: frames holding ${JSON.stringify(text)}`);
    }
  }
  assert.ok(sockets[0].got.some((f) => f.length > 1000), 'a picture came as one large sealed message');
  assert.equal(sockets[0].got.filter((f) => f.subarray(0, 3).equals(Buffer.from([0xff, 0xd8, 0xff]))).length, 0, 'no JPEG in the clear');
});

test('with the session down an action goes nowhere: no HTTP fallback with the token; the page says it is disconnected', async () => {
  page = await phone.newPage({ wsTarget: Phone.REFUSED });
  const { requests } = recordTraffic(page);
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(async () => (await page.locator('#statusTx').textContent()) === 'Disconnected, reconnecting…', 'the lost session');
  laptop.clear();
  const from = await phone.logLength();
  await page.locator('nav [data-act] >> nth=1').tap();
  await page.locator('#kbd').fill('quiet');
  await waitFor(async () => (await phone.log('toast', from)).some((e) => e.show && e.text === 'Disconnected — check Wi-Fi & the server'), 'the toast');
  await laptop.settle(300);
  assert.deepEqual(laptop.runs(), [], 'the laptop got nothing');
  assert.deepEqual(await phone.sent(from), [], 'nothing sent');
  const leaking = requests.slice(1).filter((r) => r.url.includes('token=') || r.body.includes(laptop.token));
  assert.deepEqual(leaking, [], 'no request with the token');
  await waitFor(async () => (await phone.log('socket')).length >= 2, 'another try at the session');
});

const devLine = () => page.evaluate(() => {
  const el = document.getElementById('devTx');
  return { text: el.hidden ? null : el.textContent, many: el.classList.contains('many') };
});

test('the page shows the devices holding a session: 2, marked, while a second phone is paired, then 1 again', async () => {
  const proxy = await otherDevice(8781);
  let second = null;
  try {
    page = await phone.newPage();
    await phone.open(`/?token=${laptop.token}`);
    await sessionUp(page);
    await waitFor(async () => (await devLine()).text === '1 device connected', 'one device');
    assert.equal((await devLine()).many, false);

    second = await phone.browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const other = await second.newPage();
    await other.goto(`${proxy.origin}/?token=${laptop.token}`, { waitUntil: 'load' });
    await waitFor(() => other.evaluate(() => koviTest.state().connected === true && koviTest.state().session), 'the second session', 10000);
    let seen;
    await waitFor(async () => (seen = await devLine()).text === '2 devices connected — is each one yours?', `two devices (${JSON.stringify(seen)})`, 15000, 100);
    assert.equal(seen.many, true, 'a second device is marked');
    assert.equal(await other.evaluate(() => document.getElementById('devTx').textContent), '2 devices connected — is each one yours?');
    await page.evaluate(() => koviTest.setLang('id'));
    assert.equal((await devLine()).text, '2 perangkat tersambung — semuanya milikmu?');
    await page.evaluate(() => koviTest.setLang('en'));

    await second.close();
    second = null;
    await waitFor(async () => (seen = await devLine()).text === '1 device connected', `one device again (${JSON.stringify(seen)})`, 15000, 100);
    assert.equal(seen.many, false);
  } finally {
    await second?.close();
    await proxy.close();
  }
});

test('a browser without what the session needs takes the plain path and says so, in both languages', async () => {
  for (const need of SECURE_NEEDS) {
    page = await phone.newPage({ plain: need });
    const { requests, sockets } = recordTraffic(page);
    await phone.open(`/?token=${laptop.token}`);
    await waitFor(() => page.evaluate(() => koviTest.state().connected === true), `${need}: the plain socket`);
    assert.equal(await page.evaluate(() => !koviTest.state().secure), true, `${need}: no session`);
    assert.equal(await page.locator('#plainCard').isVisible(), true, `${need}: the note is shown`);
    assert.equal(await page.locator('#plainTx').textContent(),
      'This browser cannot encrypt the connection: KOVI uses the plain one, which others on this Wi-Fi can read.');
    assert.deepEqual(sockets.map((s) => s.url), [`ws://127.0.0.1:${PORT}/ws?token=${laptop.token}`], `${need}: today's socket`);

    laptop.clear();
    const from = await phone.logLength();
    await page.locator('nav [data-act] >> nth=1').tap();
    await waitFor(() => laptop.runs().some((r) => r.includes('XF86AudioRaiseVolume')), `${need}: the key`);
    assert.deepEqual((await phone.sent(from)).map((e) => [e.kind, e.text, !!e.secure]), [['ws', '{"action":"key","key":"vol_up"}', false]]);
    assert.ok(sockets[0].sent.includes('{"action":"key","key":"vol_up"}'), `${need}: a text frame`);

    await page.locator('#screenOn').tap();
    await waitFor(() => requests.some((r) => new URL(r.url).pathname === '/frame'), `${need}: a frame request`);
    const frame = requests.find((r) => new URL(r.url).pathname === '/frame');
    assert.match(frame.url, new RegExp(`^${ORIGIN}/frame\\?token=${laptop.token}&mon=(1|primary)&w=\\d+&q=70&t=\\d+$`));
    await page.locator('#screenOff').tap();

    await page.evaluate(() => koviTest.setLang('id'));
    assert.equal(await page.locator('#plainTx').textContent(),
      'Browser ini tidak bisa mengenkripsi koneksi: KOVI memakai koneksi biasa, yang bisa dibaca orang lain di Wi-Fi ini.');
    await page.evaluate(() => koviTest.setLang('en'));
    await phone.closePage();
  }
});
