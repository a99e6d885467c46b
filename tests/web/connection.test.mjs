// The status pill and toasts as the connection to the laptop comes and goes:
// pairing, a wrong code, the program gone, and the program back.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, sleep, waitFor, silentServer, Phone } from './lib/harness.mjs';

let env, laptop, phone, page, silent;
before(async () => { env = await setup(); ({ laptop, phone } = env); silent = await silentServer(); });
after(async () => { await silent?.close(); await env?.close(); });
afterEach(async () => { await phone.closePage(); });

// The pill as the user sees it: its text and its look.
async function pill() {
  return page.evaluate(() => {
    const el = document.getElementById('status');
    const cls = el.classList;
    return { text: document.getElementById('statusTx').textContent,
      look: cls.contains('err') ? 'err' : cls.contains('warn') ? 'warn' : 'plain', isPill: cls.contains('pill') };
  });
}

async function pillBecomes(text, look, ms = 8000) {
  let last;
  try {
    await waitFor(async () => { last = await pill(); return last.text === text && last.look === look; }, `pill "${text}" (${look})`, ms, 15);
  } catch (e) {
    throw new Error(`${e.message}; it shows ${JSON.stringify(last)}`);
  }
  assert.ok(last.isPill);
}

// Waits for the pill to have shown `text` in `look` since log index `from`,
// however briefly.
async function pillShowed(text, look, from, ms = 5000) {
  try {
    await waitFor(async () => (await phone.log('status', from)).some((e) => e.text === text && e.look === look), `pill "${text}" (${look})`, ms);
  } catch (e) {
    throw new Error(`${e.message}; it showed ${JSON.stringify((await phone.log('status', from)).map((x) => [x.text, x.look]))}`);
  }
}
const toastShowed = (text, from, ms = 5000) =>
  waitFor(async () => (await phone.log('toast', from)).some((e) => e.text === text && e.show), `toast "${text}"`, ms);

const toastText = () => page.locator('#toast').textContent();
const stored = () => page.evaluate(() => localStorage.getItem('kovi-token'));

test('the pill reads Connecting… while the socket is pending, then Connected; the token is kept on the phone, not in the address', async () => {
  page = await phone.newPage({ wsTarget: silent.url });
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(() => silent.count >= 1, 'the page to try its socket');
  await sleep(300);
  assert.deepEqual(await pill(), { text: 'Connecting…', look: 'plain', isPill: true });
  assert.equal(await stored(), laptop.token, 'the token from the address is stored');
  assert.equal(page.url(), 'http://127.0.0.1:8765/', 'and taken out of the address');
  const sockets = await page.evaluate(() => window.__probe.sockets.map((s) => s.url));
  assert.deepEqual(sockets, [`ws://127.0.0.1:8765/ws?token=${laptop.token}`]);

  // The pending socket fails: retried 1.5 s later, at the real program.
  await phone.setWsTarget(null);
  silent.release();
  await pillBecomes('Disconnected, reconnecting…', 'err');
  const closedAt = await page.evaluate(() => performance.now());
  await pillBecomes('Connected', 'plain');
  const retry = await page.evaluate(() => window.__probe.sockets[1].now);
  assert.ok(retry - closedAt >= 1300, `the next attempt waits about 1.5 s (${Math.round(retry - closedAt)} ms)`);

  // Opening "/" again finds the stored token and leaves the address alone.
  await phone.open('/');
  await pillBecomes('Connected', 'plain');
  assert.equal(page.url(), 'http://127.0.0.1:8765/');
  assert.equal(await page.evaluate(() => token), laptop.token);
});

test('a pairing address shows "/" once the token is stored, and a reload stays paired; where storage refuses it, the address keeps it', async () => {
  const cases = [
    { storage: 'works', address: 'http://127.0.0.1:8765/', stored: () => laptop.token },
    { storage: 'refuses', address: null, stored: () => null },
  ];
  for (const c of cases) {
    page = await phone.newPage();
    if (c.storage === 'refuses') {
      // As a private tab of an older Safari did: writing throws.
      await page.addInitScript(() => {
        Storage.prototype.setItem = function () { throw new DOMException('refused', 'QuotaExceededError'); };
      });
    }
    const pairing = `http://127.0.0.1:8765/?token=${laptop.token}`;
    await phone.open(`/?token=${laptop.token}`);
    await pillBecomes('Connected', 'plain');
    const address = c.address ?? pairing;
    assert.equal(page.url(), address, `storage ${c.storage}: the address`);
    assert.equal(await stored(), c.stored(), `storage ${c.storage}: stored`);

    await page.reload({ waitUntil: 'load' });
    await pillBecomes('Connected', 'plain');
    assert.equal(page.url(), address, `storage ${c.storage}: the address after the reload`);
    assert.equal(await page.evaluate(() => token), laptop.token, `storage ${c.storage}: paired after the reload`);
    // The probe starts afresh with the reloaded page: this is its one socket.
    const sockets = (await phone.log('socket')).map((e) => e.url);
    assert.deepEqual(sockets, [`ws://127.0.0.1:8765/ws?token=${laptop.token}`], `storage ${c.storage}: the socket after the reload`);
    await phone.closePage();
  }
});

test('without a token the pill says Not paired, then keeps retrying and is refused', async () => {
  page = await phone.newPage({ wsTarget: silent.url });
  await phone.open('/');
  await waitFor(() => silent.count >= 1, 'the page to try its socket');
  await sleep(300);
  assert.deepEqual(await pill(), { text: 'Not paired — scan the QR on your laptop', look: 'warn', isPill: true });
  assert.equal(new URL(page.url()).search, '', 'no token to put in the address');
  await phone.setWsTarget(null);
  silent.release();
  await pillBecomes('Disconnected, reconnecting…', 'err');
  // Attempts go on every 1.5 s, each refused by the program.
  await waitFor(() => page.evaluate(() => window.__probe.sockets.length >= 3), 'two more attempts', 6000);
  const urls = await page.evaluate(() => window.__probe.sockets.map((s) => s.url));
  assert.ok(urls.every((u) => u === 'ws://127.0.0.1:8765/ws?token='), urls.join(' '));
  assert.equal((await phone.log('open')).length, 0, 'no socket opened');
  assert.deepEqual(await pill(), { text: 'Disconnected, reconnecting…', look: 'err', isPill: true });
});

test('after a restart without hand-over, an action is refused: Wrong pairing code, the stored token dropped; the new code pairs again', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  const old = laptop.token;
  await laptop.restartKovi();
  assert.notEqual(laptop.token, old, 'a new run, a new token');
  await pillBecomes('Disconnected, reconnecting…', 'err');
  laptop.clear();

  const from = await phone.logLength();
  await page.locator('nav [data-act] >> nth=1').tap();
  await pillShowed('Wrong pairing code', 'err', from);
  await toastShowed('Wrong pairing code — scan a new QR', from);
  const posts = (await phone.sent(from)).filter((e) => e.kind === 'fetch');
  assert.deepEqual(posts.map((e) => [e.url, e.body]), [['/api/key', JSON.stringify({ key: 'vol_up', token: old })]]);
  assert.equal(await stored(), null, 'the refused token is no longer stored');
  assert.equal(await page.evaluate(() => token), old, 'the page keeps using it until a new code comes');
  await laptop.settle(200);
  assert.deepEqual(laptop.runs(), [], 'the laptop did nothing');
  // The next socket close puts the pill back.
  await pillBecomes('Disconnected, reconnecting…', 'err', 4000);

  // Scanning the new code.
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  assert.equal(await stored(), laptop.token);
});

test('with the program gone the pill says so, and an action fails with Disconnected', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  await laptop.stopKovi();
  try {
    await pillBecomes('Disconnected, reconnecting…', 'err');
    const from = await phone.logLength();
    await page.locator('nav [data-act] >> nth=0').tap();
    await pillShowed('Disconnected', 'err', from);
    await toastShowed('Disconnected — check Wi-Fi & the server', from);
    assert.equal(await stored(), laptop.token, 'a failed request keeps the token');
    await pillBecomes('Disconnected, reconnecting…', 'err', 4000);
  } finally {
    await laptop.startKovi();
  }
});

test('the page reconnects by itself when the program comes back with the same pairing', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  const old = laptop.token;
  const from = await phone.logLength();
  await laptop.restartKovi({ handOver: true });
  assert.equal(laptop.token, old, 'the new run took the pairing over');
  await pillShowed('Disconnected, reconnecting…', 'err', from);
  await pillBecomes('Connected', 'plain', 10000);
  const opens = await phone.log('open');
  assert.ok(opens.length >= 2, 'a new socket opened');
  laptop.clear();
  await page.locator('nav [data-act] >> nth=2').tap();
  await laptop.settle(250);
  assert.deepEqual(laptop.runs(), [['key', 'XF86AudioPlay']], 'the new program carries out the action');
});

test('an acknowledgement shows as a toast for 1.4 s; a second one restarts the time', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  const shown = () => page.evaluate(() => document.getElementById('toast').classList.contains('show'));
  await page.locator('[data-act="hotkey"] >> nth=0').tap();
  await waitFor(async () => (await toastText()) === '✓ hotkey done' && shown(), 'the hotkey toast');
  // It showed by now, so without the second toast it would hide by now + 1.4 s.
  const first = Date.now();
  await sleep(800);
  await page.locator('[data-act="click"] >> nth=1').tap();
  await waitFor(async () => (await toastText()) === '✓ click done', 'the click toast replacing it');
  await sleep(Math.max(0, first + 1550 - Date.now()));
  assert.equal(await shown(), true, 'still shown 1.4 s after the first toast');
  await waitFor(async () => !(await shown()), 'the toast to hide', 3000);
});

test('a token in the address replaces the stored one', async () => {
  page = await phone.newPage();
  await phone.open('/?token=stale-token-from-before');
  assert.equal(await stored(), 'stale-token-from-before');
  await phone.open(`/?token=${laptop.token}`);
  assert.equal(await stored(), laptop.token);
  await pillBecomes('Connected', 'plain');
});

test('an action the program does not know is answered 404 and taken as a wrong code', async () => {
  page = await phone.newPage({ wsTarget: Phone.REFUSED });
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Disconnected, reconnecting…', 'err');
  const from = await phone.logLength();
  await page.evaluate(() => send('no_such_action', { x: 1 }));
  await pillShowed('Wrong pairing code', 'err', from);
  const posts = (await phone.sent(from)).map((e) => [e.url, e.body]);
  assert.deepEqual(posts, [['/api/no_such_action', JSON.stringify({ x: 1, token: laptop.token })]]);
  assert.equal(await stored(), null);
});

test('two quick reconnections: only the newer socket counts, the replaced one schedules nothing', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  const from = await phone.logLength();
  await page.evaluate(() => { connectWs(); connectWs(); });
  await pillBecomes('Connected', 'plain');
  await sleep(3500);
  const log = await phone.log(null, from);
  assert.equal(log.filter((e) => e.kind === 'socket').length, 2, 'two attempts, no retries after them');
  assert.deepEqual(log.filter((e) => e.kind === 'status').map((e) => e.text).filter((t) => t !== 'Connected'), [],
    'the closes of the replaced sockets never reach the pill');
  assert.equal(await page.evaluate(() => wsOk && ws.readyState === WebSocket.OPEN), true);
  // And the one socket left carries the actions.
  laptop.clear();
  await page.locator('nav [data-act] >> nth=3').tap();
  await laptop.settle(250);
  assert.deepEqual(laptop.runs(), [['key', 'XF86AudioNext']]);
});
