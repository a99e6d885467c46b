// The page's buttons and search field as a finger uses them: the record each
// one sends, and what the laptop then ran.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, sleep, waitFor, Phone, xdotool, pointerAt } from './lib/harness.mjs';

let env, laptop, phone, page;
before(async () => { env = await setup(); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
afterEach(async () => { await phone.closePage(); });

async function openConnected() {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await page.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 10000 });
  laptop.clear();
}

const key = (k) => [['key', k]];
// Every action button in document order: its action, its further fields, and
// what the laptop must run (xdotool argv lists, or the address opened).
const BUTTONS = [
  ['click_center', {}, [['mousemove', '640', '400', 'click', '1']]],
  ['click', { button: 'left', double: true }, [['click', '--repeat', '2', '1']]],
  ['click', { button: 'right' }, [['click', '3']]],
  ['hotkey', { keys: ['alt', 'left'] }, key('alt+Left')],
  ['hotkey', { keys: ['alt', 'right'] }, key('alt+Right')],
  ['hotkey', { keys: ['ctrl', 'r'] }, key('ctrl+r')],
  ['hotkey', { keys: ['ctrl', 't'] }, key('ctrl+t')],
  ['hotkey', { keys: ['ctrl', 'w'] }, key('ctrl+w')],
  ['open_url', { url: 'https://www.youtube.com' }, { open: 'https://www.youtube.com' }],
  ['key', { key: 'media_prev' }, key('XF86AudioPrev')],
  ['key', { key: 'media_play' }, key('XF86AudioPlay')],
  ['key', { key: 'media_next' }, key('XF86AudioNext')],
  ['key', { key: 'left' }, key('Left')],
  ['key', { key: 'mute_sys' }, key('XF86AudioMute')],
  ['key', { key: 'right' }, key('Right')],
  ['key', { key: 'vol_up' }, key('XF86AudioRaiseVolume')],
  ['key', { key: 'vol_down' }, key('XF86AudioLowerVolume')],
  ['key', { key: 'fullscreen' }, key('f')],
  ['hotkey', { keys: ['shift', 'p'] }, key('shift+p')],
  ['key', { key: 'yt_play' }, key('k')],
  ['hotkey', { keys: ['shift', 'n'] }, key('shift+n')],
  // the dock
  ['key', { key: 'vol_down' }, key('XF86AudioLowerVolume')],
  ['key', { key: 'vol_up' }, key('XF86AudioRaiseVolume')],
  ['key', { key: 'media_play' }, key('XF86AudioPlay')],
  ['key', { key: 'media_next' }, key('XF86AudioNext')],
  ['key', { key: 'mute_sys' }, key('XF86AudioMute')],
];

// Taps the `i`-th element of `selector` with a finger, where it shows.
async function tapNth(selector, i) {
  const handle = `${selector} >> nth=${i}`;
  await page.locator(handle).tap({ timeout: 5000 });
}

test('every action button, in the cards and the dock, sends its record and the laptop carries it out', async () => {
  await openConnected();
  const buttons = await page.$$eval('[data-act]', (els) => els.map((e) => ({
    act: e.getAttribute('data-act'), arg: e.getAttribute('data-arg'), inDock: !!e.closest('nav'),
  })));
  assert.deepEqual(buttons.map((b) => b.act), BUTTONS.map((b) => b[0]), 'the action buttons in document order');
  assert.deepEqual(buttons.map((b) => b.inDock), BUTTONS.map((_, i) => i >= BUTTONS.length - 5), 'the last five are in the dock');

  for (const [i, [action, data, effect]] of BUTTONS.entries()) {
    laptop.clear();
    const from = await phone.logLength();
    await tapNth('[data-act]', i);
    const want = JSON.stringify({ action, ...data });
    await waitFor(async () => (await phone.sent(from)).length > 0, `button ${i} (${action}) to send`);
    await sleep(100);
    const log = await phone.log(null, from);
    const sent = log.filter((e) => e.kind === 'ws' || e.kind === 'fetch' && e.url.startsWith('/api/'));
    assert.deepEqual(sent.map((e) => [e.kind, e.text]), [['ws', want]], `button ${i}: one record over the socket`);
    assert.deepEqual(log.filter((e) => e.kind === 'vibrate').map((e) => e.p), [8], `button ${i}: one short vibration`);
    await laptop.settle(250);
    if (effect.open) {
      assert.deepEqual(laptop.opens(), [effect.open], `button ${i}: address opened`);
      assert.deepEqual(laptop.runs(), [], `button ${i}: no input`);
    } else {
      assert.deepEqual(laptop.runs(), effect, `button ${i}: laptop input`);
      assert.deepEqual(laptop.opens(), [], `button ${i}: nothing opened`);
    }
  }

  // The acknowledgement of the last one shows as a toast, in the button's own name, then goes.
  const toast = page.locator('#toast');
  await waitFor(async () => (await toast.textContent()) === '✓ Mute done', 'the acknowledgement toast');
  assert.ok((await toast.getAttribute('class')).split(/\s+/).includes('show'), 'the toast shows');
  await waitFor(async () => !(await toast.getAttribute('class') || '').split(/\s+/).includes('show'), 'the toast to hide', 4000);
});

test('the site buttons and Enter search the field as typed, and leave it as it was', async () => {
  await openConnected();
  const sites = await page.$$eval('[data-search]', (els) => els.map((e) => e.getAttribute('data-search')));
  assert.deepEqual(sites, ['youtube', 'netflix', 'spotify', 'google']);
  const q = page.locator('#q');
  const cases = [
    // [text typed, how sent, site, address the laptop opens]
    ['lofi beats', 'youtube', 'youtube', 'https://www.youtube.com/results?search_query=lofi+beats'],
    ['lofi beats', 'netflix', 'netflix', 'https://www.netflix.com/search?q=lofi+beats'],
    ['Café & co', 'spotify', 'spotify', 'https://open.spotify.com/search/Caf%C3%A9+%26+co'],
    ['  how to  ', 'google', 'google', 'https://www.google.com/search?q=how+to'],
    ['kucing lucu', 'Enter', 'youtube', 'https://www.youtube.com/results?search_query=kucing+lucu'],
    ['', 'Enter', 'youtube', 'https://www.youtube.com'],
    ['', 'netflix', 'netflix', 'https://www.netflix.com'],
  ];
  for (const [text, how, site, address] of cases) {
    laptop.clear();
    await q.fill(text);
    const from = await phone.logLength();
    if (how === 'Enter') {
      await q.press('Enter');
    } else {
      await page.locator(`[data-search="${how}"]`).tap();
    }
    await waitFor(async () => (await phone.sent(from)).length > 0, `search by ${how}`);
    await sleep(100);
    const sent = await phone.sent(from);
    assert.deepEqual(sent.map((e) => e.text), [JSON.stringify({ action: 'search', site, text })], `${how} "${text}"`);
    assert.equal(await q.inputValue(), text, 'the field keeps its text');
    await laptop.settle(250);
    assert.deepEqual(laptop.opens(), [address], `${how} "${text}": address opened`);
  }
  // Enter submits nothing else: the page stays where it is.
  assert.equal(new URL(page.url()).pathname, '/');
});

test('on the plain path, with the socket down every action goes over HTTP with the token last, and the laptop still gets it', async () => {
  page = await phone.newPage({ wsTarget: Phone.REFUSED, plain: 'crypto.getRandomValues' });
  const requests = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/api/')) requests.push(r); });
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(() => page.evaluate(() => window.__probe.sockets.length >= 1 && koviTest.state().connected === false), 'a refused socket');
  laptop.clear();

  const cases = [
    ['[data-act="click"] >> nth=1', 'click', { button: 'right' }, [['click', '3']], 'Right click'],
    ['nav [data-act] >> nth=1', 'key', { key: 'vol_up' }, key('XF86AudioRaiseVolume'), 'Volume up'],
    ['[data-act="hotkey"] >> nth=0', 'hotkey', { keys: ['alt', 'left'] }, key('alt+Left'), 'Back'],
  ];
  for (const [selector, action, data, runs, label] of cases) {
    laptop.clear();
    requests.length = 0;
    const from = await phone.logLength();
    await page.locator(selector).tap();
    await waitFor(() => requests.length === 1, `the ${action} request`);
    const req = requests[0];
    assert.equal(req.method(), 'POST');
    assert.equal(new URL(req.url()).pathname, `/api/${action}`);
    assert.equal(req.headers()['content-type'], 'application/json');
    assert.equal(req.postData(), JSON.stringify({ ...data, token: laptop.token }), 'fields, then the token last');
    await waitFor(async () => (await page.locator('#toast').textContent()) === `✓ ${label} done`, `the ${action} toast in the button's own name`);
    assert.deepEqual((await phone.sent(from)).map((e) => e.kind), ['fetch'], 'nothing over a socket');
    await laptop.settle(250);
    assert.deepEqual(laptop.runs(), runs, `${action}: laptop input`);
  }

  // A search and a swipe take the same road.
  laptop.clear();
  requests.length = 0;
  await page.locator('#q').fill('jazz');
  await page.locator('[data-search="google"]').tap();
  await waitFor(() => requests.length === 1, 'the search request');
  assert.equal(requests[0].postData(), JSON.stringify({ site: 'google', text: 'jazz', token: laptop.token }));
  await laptop.settle(250);
  assert.deepEqual(laptop.opens(), ['https://www.google.com/search?q=jazz']);

  requests.length = 0;
  laptop.clear();
  xdotool(laptop.display, 'mousemove', '100', '100');
  const { box } = await phone.centerOf('#pad');
  const p = { x: Math.round(box.x + box.width * 0.2), y: Math.round(box.y + box.height * 0.3) };
  await phone.gesture([Array.from({ length: 9 }, (_, i) => ({ x: p.x + 12 * i, y: p.y }))], { stepMs: 40 });
  await waitFor(() => requests.length >= 1, 'a move request');
  await sleep(300);
  for (const r of requests) {
    assert.equal(new URL(r.url()).pathname, '/api/move');
    assert.deepEqual(Object.keys(JSON.parse(r.postData())), ['dx', 'dy', 'token']);
  }
  const total = requests.reduce((s, r) => s + JSON.parse(r.postData()).dx, 0);
  assert.ok(total > 0, 'the swipe moved right');
  await laptop.settle();
  // Requests that overlap each read the pointer before the other moved it,
  // so the laptop may fall short of the sum, never go past it.
  const at = pointerAt(laptop.display);
  assert.ok(at.x > 100 && at.x <= 100 + total && at.y === 100, `the laptop pointer followed: ${JSON.stringify(at)} for ${total}`);
  await waitFor(async () => (await page.locator('#toast').textContent()) === '✓ move done', 'every HTTP reply is toasted, moves too');
});

test('a button whose further fields are missing or not JSON sends the bare action', async () => {
  await openConnected();
  for (const arg of [null, '{not json', '']) {
    await page.evaluate((a) => {
      const b = document.querySelectorAll('[data-act="click"]')[1];
      if (a === null) b.removeAttribute('data-arg'); else b.setAttribute('data-arg', a);
    }, arg);
    laptop.clear();
    const from = await phone.logLength();
    await tapNth('[data-act="click"]', 1);
    await waitFor(async () => (await phone.sent(from)).length > 0, 'the record');
    assert.deepEqual((await phone.sent(from)).map((e) => e.text), ['{"action":"click"}'], `data-arg ${JSON.stringify(arg)}`);
    await laptop.settle(250);
    assert.deepEqual(laptop.runs(), [['click', '1']], 'a click with no button is a left click');
  }
});
