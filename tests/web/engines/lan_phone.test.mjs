// The phone page in WebKit (every iPhone browser) or Firefox, as KOVI_ENGINE
// says, on a phone in a second network namespace: the pairing address is a
// LAN one, so the page is not a secure context, as on a real phone. The
// not-paired screen; paired over the secure session, the touchpad on the
// first screen and the tab bar, a page at rest, a tap, a finger across the
// touchpad and two fingers scrolling, typing in the keyboard card, the
// viewer's picture and its zoom badge, the device list, and a link gone
// silent, each checked on the laptop's side where it has one (the real
// program, a recording xdotool on Xvfb). Skipped, saying why, without the
// engine's Debian package.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Laptop, startXvfb, pointerAt, waitFor } from '../lib/harness.mjs';
import { paintRoot, near } from '../lib/screen.mjs';
import { Peer, peerMissing } from '../lib/peer.mjs';
import { WebKitPhone, FirefoxPhone, missing, engineVersion, ENTER } from '../lib/webdriver.mjs';

const engine = process.env.KOVI_ENGINE;
const HOST = '10.216.0.1', PEER = '10.216.0.2';
// undefined, not null: Node 20 reports a test whose `skip` is null as skipped.
const skip = missing(engine) ?? peerMissing() ?? undefined;
const RED = 0xc81e1e, BLUE = 0x1e3cc8, YELLOW = 0xf0dc1e;

let laptop, peer, phoneDisplay, phone;

before(async () => {
  if (skip) return;
  console.log(`engine: ${engineVersion(engine)}`);
  laptop = await new Laptop().start();
  paintRoot(laptop.display, [{ x: 0, y: 0, w: 640, h: 800, rgb: RED }, { x: 640, y: 0, w: 640, h: 800, rgb: BLUE },
    { x: 100, y: 100, w: 300, h: 200, rgb: YELLOW }]);
  peer = new Peer(HOST, PEER);
  if (engine === 'webkit') {
    // The phone's own screen: its windows never show in the laptop's picture.
    phoneDisplay = await startXvfb('1024x1024x24');
    phone = await WebKitPhone.launch({ wrap: peer.wrap, display: phoneDisplay.display, host: PEER });
  } else {
    phone = await FirefoxPhone.launch({ wrap: peer.wrap, relay: (p) => peer.relay(p) });
  }
}, { timeout: 90000 });

after(async () => {
  await phone?.close();
  await phoneDisplay?.stop();
  peer?.close();
  await laptop?.close();
});

// The centre of `selector` in viewport pixels, once it has scrolled into the
// middle of the screen and stopped there, and a finger there lands on it.
async function centreOf(selector) {
  let last = null;
  return waitFor(async () => {
    const r = await phone.evaluate((sel) => {
      const el = document.querySelector(sel);
      // Its group of cards to the front, as a finger taps the bar first.
      window.koviTest?.showTabOf?.(el);
      el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      const b = el.getBoundingClientRect();
      const x = Math.round(b.left + b.width / 2), y = Math.round(b.top + b.height / 2);
      const hit = document.elementFromPoint(x, y);
      return { x, y, w: b.width, h: b.height, hit: !!hit && (hit === el || el.contains(hit)) };
    }, selector);
    const still = last && last.x === r.x && last.y === r.y;
    last = r;
    return still && r.hit ? r : null;
  }, `${selector} to be still and uncovered`, 10000, 50);
}

const joined = (runs) => runs.map((r) => r.join(' '));
const state = () => phone.evaluate(() => window.koviTest && window.koviTest.state());
const shown = (sel) => phone.evaluate((s) => { const el = document.querySelector(s); return !!el && el.offsetHeight > 0; }, sel);
const text = (sel) => phone.evaluate((s) => document.querySelector(s).textContent.trim(), sel);
const tap = async (sel) => phone.finger([await centreOf(sel)]);

test(`${engine}: with no pairing the page is one screen that says how to pair`, { skip }, async () => {
  await phone.open(`http://${HOST}:8765/`);
  await phone.waitFor(() => document.body.classList.contains('unpaired'), 'the pairing screen', 10000);
  assert.equal(await text('#pairHow'), 'Start KOVI on your laptop and scan the code it shows');
  assert.equal(await shown('#pairCard'), true);
  for (const sel of ['#padCard', '.tabs', '.dock', '#stateBar']) assert.equal(await shown(sel), false, `${sel} hidden`);
});

test(`${engine}: pairs from a LAN address over the secure session`, { skip }, async () => {
  const address = `http://${HOST}:8765/`;
  await phone.open(`${address}#token=${laptop.token}`);
  await phone.waitFor(() => { const s = window.koviTest?.state(); return s && s.connected === true && s.session; }, 'the secure session', 15000);
  assert.equal(await phone.evaluate(() => window.isSecureContext), false, 'a LAN page is no secure context');
  assert.equal(await phone.url(), address, 'the token left the address bar');
  await waitFor(() => laptop.stdout.includes(`[info] secure session from ${PEER}\n`), 'the laptop to see the session', 10000);
});

test(`${engine}: the touchpad fills the first screen; the tab bar switches the cards`, { skip }, async () => {
  const first = await phone.evaluate(() => {
    const pad = document.getElementById('pad').getBoundingClientRect();
    return { tab: document.getElementById('app').dataset.tab, scrollY, top: pad.top, bottom: pad.bottom, height: pad.height, vh: innerHeight };
  });
  assert.ok(first.tab === 'pad' && first.scrollY === 0 && first.top >= 0 && first.bottom <= first.vh && first.height >= 200,
    JSON.stringify(first));
  for (const [tab, card, gone] of [['keys', '#kbdCard', '#padCard'], ['media', '#mediaCard', '#kbdCard'], ['pad', '#padCard', '#mediaCard']]) {
    await tap(`[data-tab-btn="${tab}"]`);
    await phone.waitFor((t) => document.getElementById('app').dataset.tab === t, `the ${tab} tab`, 5000, tab);
    assert.deepEqual([await shown(card), await shown(gone)], [true, false], `${tab}: ${card} shown, ${gone} hidden`);
  }
});

test(`${engine}: connected and idle, nothing animates and no animation frame runs`, { skip }, async () => {
  const rest = await phone.waitFor(async () => {
    const running = document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName || a.id);
    // Every frame asked for from now on is counted for a second.
    let asked = 0;
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = (cb) => { asked += 1; return raf.call(window, cb); };
    const pad = window.koviTest.padFrames();
    await new Promise((r) => setTimeout(r, 1000));
    window.requestAnimationFrame = raf;
    const r = { running, asked, pad: window.koviTest.padFrames() - pad };
    return r.running.length === 0 ? r : null;
  }, 'animations to stop once connected', 5000);
  assert.deepEqual(rest, { running: [], asked: 0, pad: 0 });
});

test(`${engine}: a tap on a key presses it on the laptop`, { skip }, async () => {
  laptop.clear();
  const { x, y } = await centreOf(`nav [data-act="key"][data-arg='{"key":"media_next"}']`);
  await phone.finger([{ x, y }]);
  await waitFor(() => joined(laptop.runs()).includes('key XF86AudioNext'), 'the laptop to press Next', 10000);
  await laptop.settle();
  assert.deepEqual(joined(laptop.runs()), ['key XF86AudioNext'], 'one tap, one key');
});

test(`${engine}: a finger across the touchpad moves the pointer; two fingers scroll`, { skip }, async () => {
  const pad = await centreOf('#pad');
  const before = pointerAt(laptop.display);
  const path = Array.from({ length: 13 }, (_, i) => ({ x: pad.x - 60 + i * 10, y: pad.y - i * 2 }));
  await phone.finger(path, { stepMs: 20 });
  await waitFor(() => pointerAt(laptop.display).x > before.x + 30, 'the pointer to move right', 10000);
  await laptop.settle();
  const moved = pointerAt(laptop.display);
  assert.ok(moved.y < before.y + 5, `up and right, not down: ${JSON.stringify({ before, moved })}`);

  laptop.clear();
  const fingers = [-30, 30].map((dx) => Array.from({ length: 16 }, (_, i) => ({ x: pad.x + dx, y: pad.y + 60 - i * 8 })));
  await phone.fingers(fingers, { stepMs: 20 });
  await waitFor(() => laptop.runs().some((r) => r[0] === 'click' && ['4', '5'].includes(r.at(-1))), 'the laptop to turn the wheel', 10000);
  await laptop.settle();
  assert.ok(!laptop.runs().some((r) => r[0] === 'click' && r.at(-1) === '1'), `two fingers clicked: ${joined(laptop.runs())}`);
});

test(`${engine}: typing in the keyboard card types on the laptop`, { skip }, async () => {
  laptop.clear();
  await centreOf('#kbd');
  const text = 'Hi wörld 7';
  await phone.type('#kbd', text);
  await phone.type('#kbd', ENTER);
  await waitFor(() => laptop.runs().some((r) => r.join(' ') === 'key Return'), 'the laptop to press Enter', 10000);
  await laptop.settle();
  const typed = laptop.runs().filter((r) => r[0] === 'type').map((r) => r.at(-1)).join('');
  assert.equal(typed, text);
  assert.equal(joined(laptop.runs()).at(-1), 'key Return', 'Enter after the text');
});

test(`${engine}: the viewer draws the laptop's picture`, { skip }, async () => {
  const on = await centreOf('#screenOn');
  await phone.finger([on]);
  const px = await phone.waitFor(() => {
    const c = document.getElementById('screen');
    if (c.hidden || !c.width) return null;
    const g = c.getContext('2d');
    const at = (fx, fy) => Array.from(g.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data);
    const red = at(0.1, 0.8), blue = at(0.8, 0.5), yellow = at(0.2, 0.25);
    // Black until the first picture is drawn.
    return red[0] > 100 ? { red, blue, yellow } : null;
  }, 'the picture on the canvas', 15000);
  assert.ok(near(px.red, RED) && near(px.blue, BLUE) && near(px.yellow, YELLOW), JSON.stringify(px));
  assert.ok((await state()).session, 'the picture came over the session');
  // Zoomed, the badge says by how much, and a tap on it goes back to the whole picture.
  assert.equal(await shown('#zoomReset'), false, 'no badge at 1x');
  await phone.evaluate(() => { window.koviTest.setZoom({ zoom: 2, panX: 0, panY: 0 }); return true; });
  await phone.waitFor(() => document.getElementById('zoomReset').offsetHeight > 0, 'the zoom badge', 5000);
  assert.match(await text('#zoomReset'), /^2\.0×/);
  // A mouse click in both: headless Firefox gives a touch tap on the badge its
  // pointer and touch events but no click while the zoomed picture under it is
  // transformed (with the transform taken off, the same tap clicks).
  await phone.finger([await centreOf('#zoomReset')], { pointerType: 'mouse' });
  await phone.waitFor(() => window.koviTest.state().zoom === 1, 'the zoom back to 1x', 5000);
  assert.equal(await shown('#zoomReset'), false);
  const off = await centreOf('#screenOff');
  await phone.finger([off]);
});

test(`${engine}: a second device is listed, and "Disconnect the others" ends its socket`, { skip }, async () => {
  // The other device: a plain socket from the laptop's own address.
  const other = new WebSocket(`ws://127.0.0.1:8765/ws?token=${laptop.token}`);
  let closed = false;
  other.onclose = () => { closed = true; };
  await new Promise((resolve, reject) => { other.onopen = resolve; other.onerror = () => reject(new Error('no plain socket')); });
  try {
    const items = () => phone.evaluate(() => Array.from(document.querySelectorAll('#devList li')).map((li) => li.textContent));
    await waitFor(async () => (await items()).length === 2, 'both devices listed', 10000, 100);
    assert.deepEqual(await items(), [`${PEER} · encrypted — This phone`, '127.0.0.1 · not encrypted']);
    await tap('#devOthersBtn');
    await phone.waitFor(() => document.getElementById('devAsk').offsetHeight > 0, 'the question', 5000);
    await tap('#devYes');
    await waitFor(() => closed, 'the other socket to be closed', 10000, 50);
    await phone.waitFor(() => document.getElementById('devCard').hidden, 'one device again', 10000);
    assert.equal((await state()).session, true, 'this phone stays');
  } finally {
    other.close();
  }
});

test(`${engine}: a link gone silent says Connection lost within 3 s, in view; taps meanwhile are never played`, { skip }, async () => {
  // Away from the top, where a person typing is.
  await centreOf('#kbd');
  await phone.evaluate(() => { window.scrollTo(0, document.documentElement.scrollHeight); return true; });
  const volUp = await centreOf(`nav [data-act="key"][data-arg='{"key":"vol_up"}']`);
  const raised = () => laptop.runs().filter((r) => r.includes('XF86AudioRaiseVolume')).length;
  const barInView = () => phone.evaluate(() => {
    const bar = document.getElementById('stateBar');
    const r = bar.getBoundingClientRect();
    return !bar.hidden && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight ? document.getElementById('stateBarTx').textContent : null;
  });
  laptop.clear();
  const errFrom = laptop.stderr.length;
  const pid = laptop.programPid();
  process.kill(pid, 'SIGSTOP');
  let stopped = true;
  try {
    // Sent before the page can know: they wait in the link.
    await phone.finger([volUp]);
    await phone.finger([volUp]);
    const tappedAt = Date.now();
    await phone.waitFor(() => window.koviTest.state().linkLost, 'Connection lost', 6000);
    const s = await state();
    assert.ok(s.lostAfter <= 3000, `said after ${s.lostAfter} ms of silence`);
    assert.equal(await text('#statusTx'), 'Connection lost');
    assert.equal(await barInView(), 'Connection lost — the controls wait for the link; check the Wi-Fi');
    await waitFor(() => Date.now() - tappedAt > 2500, 'the taps to be old', 5000);
    process.kill(pid, 'SIGCONT');
    stopped = false;
    await phone.waitFor(() => !window.koviTest.state().linkLost && window.koviTest.state().connected, 'the link back', 8000);
    assert.equal(await barInView(), null, 'the bar goes with the state');
    await waitFor(() => laptop.stderr.slice(errFrom).includes('[warn] input: actions reached the laptop more than 2 s after'), 'the console line', 5000);
    // A new tap is played; the old ones never were.
    await phone.finger([volUp]);
    await waitFor(() => raised() >= 1, 'the new tap', 10000);
    await laptop.settle();
    assert.equal(raised(), 1, joined(laptop.runs()).join('\n'));
  } finally {
    if (stopped) process.kill(pid, 'SIGCONT');
  }
});
