// The phone page in WebKit (every iPhone browser) or Firefox, as KOVI_ENGINE
// says, on a phone in a second network namespace: the pairing address is a
// LAN one, so the page is not a secure context, as on a real phone. Paired
// over the secure session, a tap, a finger across the touchpad and two
// fingers scrolling, typing in the keyboard card, and the viewer's picture,
// each checked on the laptop's side (the real program, a recording xdotool
// on Xvfb). Skipped, saying why, without the engine's Debian package.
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

test(`${engine}: pairs from a LAN address over the secure session`, { skip }, async () => {
  const address = `http://${HOST}:8765/`;
  await phone.open(`${address}#token=${laptop.token}`);
  await phone.waitFor(() => { const s = window.koviTest?.state(); return s && s.connected === true && s.session; }, 'the secure session', 15000);
  assert.equal(await phone.evaluate(() => window.isSecureContext), false, 'a LAN page is no secure context');
  assert.equal(await phone.url(), address, 'the token left the address bar');
  await waitFor(() => laptop.stdout.includes(`[info] secure session from ${PEER}\n`), 'the laptop to see the session', 10000);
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
  const off = await centreOf('#screenOff');
  await phone.finger([off]);
});
