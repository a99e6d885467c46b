// The status pill and toasts as the connection to the laptop comes and goes:
// pairing, a pairing that has expired, the program gone, and the program back.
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
      look: cls.contains('err') ? 'err' : cls.contains('warn') ? 'warn' : cls.contains('wait') ? 'wait' : 'plain', isPill: cls.contains('pill') };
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
  assert.deepEqual(await pill(), { text: 'Connecting…', look: 'wait', isPill: true });
  assert.equal(await stored(), laptop.token, 'the token from the address is stored');
  assert.equal(page.url(), 'http://127.0.0.1:8765/', 'and taken out of the address');
  const sockets = await page.evaluate(() => window.__probe.sockets.map((s) => s.url));
  assert.deepEqual(sockets, ['ws://127.0.0.1:8765/ws'], 'the session holds the token inside, not in its address');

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
  assert.equal(await page.evaluate(() => koviTest.state().token), laptop.token);
});

test('a pairing address shows "/" once the token is stored, and a reload stays paired; where storage refuses it, the address keeps it', async () => {
  // The token in the fragment, as the QR code has it, or in the query, as an old address had it.
  const cases = [
    { storage: 'works', form: '#', address: 'http://127.0.0.1:8765/', stored: () => laptop.token },
    { storage: 'refuses', form: '#', address: null, stored: () => null },
    { storage: 'works', form: '?', address: 'http://127.0.0.1:8765/', stored: () => laptop.token },
    { storage: 'refuses', form: '?', address: null, stored: () => null },
  ];
  for (const c of cases) {
    page = await phone.newPage();
    if (c.storage === 'refuses') {
      // As a private tab of an older Safari did: writing throws.
      await page.addInitScript(() => {
        Storage.prototype.setItem = function () { throw new DOMException('refused', 'QuotaExceededError'); };
      });
    }
    const pairing = `http://127.0.0.1:8765/${c.form}token=${laptop.token}`;
    await phone.open(`/${c.form}token=${laptop.token}`);
    await pillBecomes('Connected', 'plain');
    const address = c.address ?? pairing;
    assert.equal(page.url(), address, `storage ${c.storage}, ${c.form}: the address`);
    assert.equal(await stored(), c.stored(), `storage ${c.storage}: stored`);

    await page.reload({ waitUntil: 'load' });
    await pillBecomes('Connected', 'plain');
    assert.equal(page.url(), address, `storage ${c.storage}: the address after the reload`);
    assert.equal(await page.evaluate(() => koviTest.state().token), laptop.token, `storage ${c.storage}: paired after the reload`);
    // The probe starts afresh with the reloaded page: this is its one socket.
    const sockets = (await phone.log('socket')).map((e) => e.url);
    assert.deepEqual(sockets, ['ws://127.0.0.1:8765/ws'], `storage ${c.storage}: the socket after the reload`);
    await phone.closePage();
  }
});

test('a new pairing address opened over the page, which changes only its fragment, pairs it with the new token', async () => {
  page = await phone.newPage();
  await phone.open('/#token=AAAAAAAAAAAAAAAAAAAAAA');
  await waitFor(async () => (await phone.log('socket')).length >= 1, 'the page to try the stale token');
  assert.equal(page.url(), 'http://127.0.0.1:8765/');
  // As opening the new address in the same tab does: only the fragment changes, and the page loads again.
  await Promise.all([
    page.waitForEvent('load', { timeout: 15000 }),
    page.evaluate((t) => { location.hash = `token=${t}`; }, laptop.token),
  ]);
  await pillBecomes('Connected', 'plain');
  assert.equal(await page.evaluate(() => koviTest.state().token), laptop.token);
  assert.equal(await page.evaluate(() => localStorage.getItem('kovi-token')), laptop.token);
  assert.equal(page.url(), 'http://127.0.0.1:8765/');
});

// The pairing note under the header: its text, or null while hidden.
const note = () => page.evaluate(() => {
  const card = document.getElementById('pairCard');
  return card.hidden ? null : document.getElementById('pairTx').textContent;
});
// Every text the pill showed since log index `from`, in order.
const pillTexts = async (from) => (await phone.log('status', from)).map((e) => e.text);
const socketTimes = () => page.evaluate(() => window.__probe.sockets.map((s) => s.now));

test('without a token the page says Not paired and keeps saying it; its refused attempts are slow', async () => {
  page = await phone.newPage({ wsTarget: silent.url });
  await phone.open('/');
  await waitFor(() => silent.count >= 1, 'the page to try its socket');
  assert.deepEqual(await pill(), { text: 'Not paired', look: 'warn', isPill: true });
  assert.equal(await note(), 'Not paired — scan the QR on your laptop');
  assert.equal(new URL(page.url()).search, '', 'no token to put in the address');
  const from = await phone.logLength();
  await phone.setWsTarget(null);
  silent.release();
  // The next attempt, refused by the program, comes about 10 s later, and
  // nothing in between puts another text on the pill.
  await waitFor(() => page.evaluate(() => window.__probe.sockets.length >= 3), 'two more attempts', 30000, 100);
  const times = await socketTimes();
  assert.ok(times[2] - times[1] >= 9000, `attempts ${times.map((t) => Math.round(t)).join(' ')} ms`);
  const urls = await page.evaluate(() => window.__probe.sockets.map((s) => s.url));
  assert.ok(urls.every((u) => u === 'ws://127.0.0.1:8765/ws'), urls.join(' '));
  assert.equal((await phone.log('answer')).length, 0, 'no session opened');
  assert.deepEqual(await pillTexts(from), [], 'the pill never changed');
  assert.deepEqual(await pill(), { text: 'Not paired', look: 'warn', isPill: true });

  // One screen that says how to pair, and nothing of the remote to tap in vain.
  const onScreen = () => page.evaluate(() => ({
    parts: [...document.querySelectorAll('.app > .card, .app > section, .dock, #stateBar')]
      .filter((e) => e.getClientRects().length > 0).map((e) => e.id || e.className),
    how: document.getElementById('pairHow').getClientRects().length ? document.getElementById('pairHow').textContent : null,
    buttons: [...document.querySelectorAll('button')].filter((e) => e.getClientRects().length > 0).map((e) => e.id),
  }));
  assert.deepEqual(await onScreen(), { parts: ['pairCard'], how: 'Start KOVI on your laptop and scan the code it shows',
    buttons: ['langEn', 'langId'] });
  assert.deepEqual(await pill(), { text: 'Not paired', look: 'warn', isPill: true });

  await page.locator('#langId').tap();
  assert.deepEqual(await pill(), { text: 'Belum pairing', look: 'warn', isPill: true });
  assert.equal(await note(), 'Belum pairing — scan QR di laptop');
  assert.equal((await onScreen()).how, 'Jalankan KOVI di laptopmu, lalu scan kode yang ditampilkannya');
});

test('after a restart without hand-over the page says the pairing expired, by itself and for good, in both languages; the new code pairs again', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  assert.equal(await note(), null);
  const old = laptop.token;
  const from = await phone.logLength();
  await laptop.restartKovi();
  assert.notEqual(laptop.token, old, 'a new run, a new token');
  await pillBecomes('Pairing expired', 'warn');
  assert.equal(await note(), 'Pairing expired — scan the new QR code on the laptop');
  assert.equal(await stored(), null, 'the refused token is no longer stored');
  // It lasts: ten seconds on, the page has asked once more at most, and the
  // pill has said nothing else since.
  const expiredAt = await page.evaluate(() => performance.now());
  await waitFor(() => page.evaluate((t) => performance.now() - t > 10500, expiredAt), 'ten seconds', 15000, 200);
  const later = (await socketTimes()).filter((t) => t > expiredAt);
  assert.ok(later.length <= 1, `attempts after the refusal at ${later.map((t) => Math.round(t - expiredAt)).join(' ')} ms`);
  const texts = await pillTexts(from);
  assert.equal(texts.at(-1), 'Pairing expired');
  assert.ok(texts.slice(texts.indexOf('Pairing expired')).every((t) => t === 'Pairing expired'), texts.join(' | '));

  // An action is refused as well; the state stays, the laptop does nothing.
  laptop.clear();
  const tapFrom = await phone.logLength();
  await page.locator('nav [data-act] >> nth=1').tap();
  await toastShowed('Pairing expired — scan the new QR code on the laptop', tapFrom);
  assert.deepEqual(await phone.sent(tapFrom), [], 'nothing sent without a session, and never the token over HTTP');
  assert.deepEqual(await pill(), { text: 'Pairing expired', look: 'warn', isPill: true });
  await laptop.settle(200);
  assert.deepEqual(laptop.runs(), [], 'the laptop did nothing');

  await page.locator('#langId').tap();
  assert.deepEqual(await pill(), { text: 'Pairing kedaluwarsa', look: 'warn', isPill: true });
  assert.equal(await note(), 'Pairing kedaluwarsa — scan kode QR baru di laptop');
  await page.locator('#langEn').tap();

  // Scanning the new code.
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  assert.equal(await note(), null);
  assert.equal(await stored(), laptop.token);
});

test('a page opened with an old token goes from Connecting… straight to Pairing expired', async () => {
  page = await phone.newPage();
  await phone.open('/?token=AAAAAAAAAAAAAAAAAAAAAA');
  await pillBecomes('Pairing expired', 'warn');
  assert.deepEqual(await pillTexts(0), ['Connecting…', 'Pairing expired']);
  assert.equal(await note(), 'Pairing expired — scan the new QR code on the laptop');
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
  await waitFor(async () => (await toastText()) === '✓ Back done' && shown(), 'the hotkey toast');
  // It showed by now, so without the second toast it would hide by now + 1.4 s.
  const first = Date.now();
  await sleep(800);
  await page.locator('[data-act="click"] >> nth=1').tap();
  await waitFor(async () => (await toastText()) === '✓ Right click done', 'the click toast replacing it');
  await sleep(Math.max(0, first + 1550 - Date.now()));
  assert.equal(await shown(), true, 'still shown 1.4 s after the first toast');
  await waitFor(async () => !(await shown()), 'the toast to hide', 3000);
});

test('an action the laptop could not carry out shows a failure toast, not the done one', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Connected', 'plain');
  const from = await phone.logLength();
  laptop.xvfb.freeze();
  try {
    await page.locator('[data-act="hotkey"] >> nth=0').tap();
    // xdotool gives up on the stopped server after 3 s.
    await toastShowed('✗ Back not done', from, 10000);
  } finally {
    laptop.xvfb.thaw();
  }
  assert.ok(!(await phone.log('toast', from)).some((e) => e.text === '✓ Back done'));
});

test('a token in the address replaces the stored one', async () => {
  page = await phone.newPage();
  // Stored directly: a page opened with a refused token forgets it by itself.
  await phone.open('/');
  await page.evaluate(() => localStorage.setItem('kovi-token', 'stale-token-from-before'));
  await phone.open(`/?token=${laptop.token}`);
  assert.equal(await stored(), laptop.token);
  await pillBecomes('Connected', 'plain');
});

test('on the plain path, an action the program does not know is answered 404 and taken as a wrong code', async () => {
  page = await phone.newPage({ wsTarget: Phone.REFUSED, plain: 'BigInt' });
  await phone.open(`/?token=${laptop.token}`);
  await pillBecomes('Disconnected, reconnecting…', 'err');
  const from = await phone.logLength();
  await page.evaluate(() => koviTest.send('no_such_action', { x: 1 }));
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
  await page.evaluate(() => { koviTest.reconnect(); koviTest.reconnect(); });
  await pillBecomes('Connected', 'plain');
  await sleep(3500);
  const log = await phone.log(null, from);
  assert.equal(log.filter((e) => e.kind === 'socket').length, 2, 'two attempts, no retries after them');
  assert.deepEqual(log.filter((e) => e.kind === 'status').map((e) => e.text).filter((t) => t !== 'Connected'), [],
    'the closes of the replaced sockets never reach the pill');
  assert.equal(await page.evaluate(() => koviTest.state().connected && koviTest.state().socketOpen), true);
  // And the one socket left carries the actions.
  laptop.clear();
  await page.locator('nav [data-act] >> nth=3').tap();
  await laptop.settle(250);
  assert.deepEqual(laptop.runs(), [['key', 'XF86AudioNext']]);
});
