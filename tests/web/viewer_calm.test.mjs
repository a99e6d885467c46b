// Auto's picture on a screen that changes a little but often: a corner that
// repaints twice a second (a blinking cursor) costs no more bytes a second
// than the old fixed 960-wide quality-52 picture, and once the screen is
// still it gets one picture at the shown size, and nothing after it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Laptop, Phone, ORIGIN, waitFor, xdotool } from './lib/harness.mjs';
import { paintRoot, openViewer, tapElement, waitForPicture } from './lib/screen.mjs';

const GREY = 0x606060, WHITE = 0xFFFFFF, BLACK = 0x000000;
// Busy as a desktop: small boxes of many colours (a picture of flat colour
// costs next to nothing at any size, and would tell no sizes apart).
function busyScreen() {
  let seed = 7;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const rects = [{ x: 0, y: 0, w: 1920, h: 1080, rgb: GREY }];
  for (let i = 0; i < 2500; i++) {
    rects.push({ x: rnd(1900), y: 100 + rnd(960), w: 2 + rnd(30), h: 2 + rnd(14), rgb: rnd(0x1000000) });
  }
  return rects;
}
const SCREEN = busyScreen();
// The blinking corner, well clear of the pointer.
const CORNER = { x: 40, y: 20, w: 48, h: 48 };
const paint = (laptop, on) => paintRoot(laptop.display, [...SCREEN, { ...CORNER, rgb: on ? WHITE : BLACK }]);
const OLD = { w: 960, q: 52 };
// Blinks measured once Auto has seen the screen changing; the first two
// are what tells it so.
const SETTLE = 3, MEASURED = 8;

let phone;
before(async () => { phone = await Phone.launch(); });
after(async () => { await phone?.close(); });

async function frameBytes(token, w, q) {
  const r = await fetch(`${ORIGIN}/frame?token=${encodeURIComponent(token)}&mon=1&w=${w}&q=${q}&t=${Date.now()}`);
  assert.equal(r.status, 200);
  return (await r.arrayBuffer()).byteLength;
}

const VIEWS = [
  { name: 'landscape full view', viewport: { width: 844, height: 390 }, full: true, best: 1920 },
  { name: 'portrait card', viewport: { width: 390, height: 844 }, full: false, best: null },
];

test('a corner blinking twice a second costs no more than the old fixed picture, and a still screen then gets one picture at the shown size', async () => {
  const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  try {
    paint(laptop, false);
    xdotool(laptop.display, 'mousemove', '1910', '1070');
    // The old picture of either state of the corner, the larger.
    let old = 0;
    for (const on of [true, false]) {
      paint(laptop, on);
      old = Math.max(old, await frameBytes(laptop.token, OLD.w, OLD.q));
    }
    for (const view of VIEWS) await blinkThenStill(laptop, view, old);
  } finally {
    await laptop.close();
  }
});

async function blinkThenStill(laptop, view, old) {
  const page = await openViewer(phone, laptop.token, { refuseFull: true, viewport: view.viewport });
  let blinker = null;
  paint(laptop, false);
  try {
    await tapElement(phone, view.full ? '#screenFull' : '#screenOn');
    await waitForPicture(page, 1920, 1080, [[CORNER.x + 24, CORNER.y + 24, BLACK]]);
    const best = view.best ?? (await page.evaluate(() => koviTest.state().picture.asked.width));
    assert.equal((await page.evaluate(() => koviTest.state().picture)).level, 'sharp', 'a still screen starts at the best step');

    // Blinks every 500 ms; marks in the page's log at the start of the
    // measure and at its last blink.
    let blinks = 0, on = false;
    const marks = {};
    const done = new Promise((resolve) => {
      blinker = setInterval(async () => {
        on = !on;
        paint(laptop, on);
        blinks++;
        if (blinks === SETTLE) marks.from = { log: await phone.logLength(), t: Date.now() };
        if (blinks === SETTLE + MEASURED) {
          clearInterval(blinker);
          blinker = null;
          marks.to = { log: await phone.logLength(), t: Date.now(), pictures: page.frameRequests.length };
          resolve();
        }
      }, 500);
    });
    await done;
    // The last blink's picture, drawn.
    const lastColour = on ? WHITE : BLACK;
    await waitForPicture(page, 1920, 1080, [[CORNER.x + 24, CORNER.y + 24, lastColour]]);
    const sent = (await phone.log(null, marks.from.log)).filter((e) => e.kind === 'picture');
    const measured = sent.slice(0, sent.length - ((await phone.log(null, marks.to.log)).filter((e) => e.kind === 'picture').length));
    // Each blink that came as a picture, plus the one still on its way at
    // the start; pictures of blinks that came together are fewer, not more.
    const bytes = measured.reduce((s, e) => s + e.size, 0);
    const secs = (marks.to.t - marks.from.t) / 1000;
    console.log(`${view.name}: ${measured.length} pictures for ${MEASURED} blinks, ${Math.round(bytes / secs)} B/s; ` +
      `the old fixed picture ${old} B, ${Math.round(old * MEASURED / secs)} B/s`);
    assert.ok(bytes <= 1.25 * old * (MEASURED + 1), `${bytes} B for ${MEASURED} blinks, old picture ${old} B`);

    // Still: one picture at the shown size, asked once.
    const sharp = await waitFor(async () => {
      const p = await page.evaluate(() => koviTest.state().picture);
      return p.level === 'sharp' && p.asked.width === best && p.asked;
    }, 'the ask at the best step once still', 10000);
    await waitFor(() => page.evaluate((w) => document.getElementById('screen').width === w, best), 'the sharp picture drawn', 10000);
    const watches = page.watches.length;
    const drawnAt = page.frameRequests.length;
    await waitFor(() => page.frameRequests.slice(drawnAt).filter((r) => r.status === 304).length >= 3, 'three still records after it', 15000);
    // The last blink's pictures (at the middle step), then the one sharp one.
    const after = page.frameRequests.slice(marks.to.pictures).filter((r) => r.status === 200).map((r) => r.watch?.w);
    assert.ok(after.length >= 1 && after.at(-1) === best && after.filter((w) => w === best).length === 1,
      `pictures once still: ${JSON.stringify(after)}`);
    assert.equal(page.frameRequests.slice(drawnAt).filter((r) => r.status === 200).length, 0, 'no picture after the sharp one');
    assert.equal(page.watches.length, watches, 'no ask after the sharp one');
    assert.equal(sharp.quality, 70);
    const last = (await phone.log(null, marks.to.log)).filter((e) => e.kind === 'picture').at(-1);
    console.log(`${view.name}: once still, one picture of ${best} wide, ${last.size} B`);
  } finally {
    if (blinker) clearInterval(blinker);
    await phone.closePage();
  }
}
