// The viewer's live video: the laptop's painted Xvfb screen arrives over
// WebRTC in the page's <video>, follows a repaint, and a tap on it clicks
// the laptop where the finger was, zoomed too; a browser without
// RTCPeerConnection and a laptop without webrtcbin keep the pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Laptop, Phone, pointerAt, waitFor } from './lib/harness.mjs';
import { paintRoot, openViewer, tap, tapElement, near, waitForPicture } from './lib/screen.mjs';
import { Peer, peerMissing } from './lib/peer.mjs';

const RED = 0xE02020, GREEN = 0x20C040, BLUE = 0x2040E0, YELLOW = 0xF0E020, WHITE = 0xF0F0F0, BLACK = 0x101010;

const quarters = (a, b, c, d) => [
  { x: 0, y: 0, w: 640, h: 400, rgb: a },
  { x: 640, y: 0, w: 640, h: 400, rgb: b },
  { x: 0, y: 400, w: 640, h: 400, rgb: c },
  { x: 640, y: 400, w: 640, h: 400, rgb: d },
];
const spotsOf = (a, b, c, d) => [[0.25, 0.25, a], [0.75, 0.25, b], [0.25, 0.75, c], [0.75, 0.75, d]];

// Loopback alone gives ICE no candidate on either side: the laptop's end
// of a veth pair is the Wi-Fi address both find, as on a LAN.
let phone;
let lan = null;
const noLan = peerMissing();
before(async () => {
  if (!noLan) lan = new Peer('10.77.0.1', '10.77.0.2');
  phone = await Phone.launch();
});
after(async () => {
  await phone?.close();
  lan?.close();
});

// The colours of the video's current frame at fractions of its picture,
// read back through a canvas of the test's own.
async function videoColours(page, spots) {
  return page.evaluate((at) => {
    const v = document.getElementById('screenVideo');
    if (!v || v.hidden || !v.videoWidth) return null;
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(v, 0, 0);
    const px = at.map(([fx, fy]) => Array.from(g.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data).slice(0, 3));
    return { w: c.width, h: c.height, px };
  }, spots);
}

const state = (page) => page.evaluate(() => window.koviTest.state().video);
const rtcRecords = async (page) => (await page.evaluate(() => window.__probe.log)).filter((e) => e.rec && typeof e.rec.rtc === 'string');

async function waitForVideo(page, spots, what, ms) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await videoColours(page, spots.map(([x, y]) => [x, y]));
      return last && spots.every(([, , rgb], i) => near(last.px[i], rgb)) && last;
    }, what, ms, 50);
  } catch (e) {
    const rtc = (await rtcRecords(page)).map((r) => `${r.kind} ${JSON.stringify(r.rec).slice(0, 120)}`);
    throw new Error(`${e.message}; last: ${JSON.stringify(last)}; state: ${JSON.stringify(await state(page))}; records: ${rtc.join('\n')}`);
  }
}

// The viewport point at fractions of the shown video's box.
const videoBox = (page) => page.evaluate(() => {
  const v = document.getElementById('screenVideo');
  v.scrollIntoView({ block: 'center', behavior: 'instant' });
  const b = v.getBoundingClientRect();
  return { left: b.left, top: b.top, width: b.width, height: b.height, transform: v.style.transform,
    canvas: document.getElementById('screen').style.transform };
});

async function tapLands(phone, laptop, x, y, want) {
  const from = await phone.logLength();
  await tap(phone, x, y);
  await waitFor(() => {
    const p = pointerAt(laptop.display);
    return Math.abs(p.x - want.x) <= 3 && Math.abs(p.y - want.y) <= 3;
  }, `the laptop's pointer at ${want.x},${want.y}`, 5000, 50).catch(async (e) => {
    throw new Error(`${e.message}: now ${JSON.stringify(pointerAt(laptop.display))} after a tap at ${x},${y}; sent ${JSON.stringify((await phone.sent(from)).map((r) => r.rec))}`);
  });
}

test('the painted screen plays in the video, follows a repaint, and taps on it click the laptop there', { skip: noLan ?? false }, async () => {
  const laptop = await new Laptop({ screen: '1280x800x24' }).start();
  try {
    paintRoot(laptop.display, quarters(RED, GREEN, BLUE, YELLOW));
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    const shown = await waitForVideo(page, spotsOf(RED, GREEN, BLUE, YELLOW), 'the quarters in the video', 30000);
    const s = await state(page);
    assert.deepEqual([s.path, s.up], ['video', true]);
    // The card's width in device pixels (390 CSS px at 3x, less the card's
    // padding), within the display's 1280.
    assert.ok(shown.w >= 900 && shown.w <= 1280 && Math.abs(shown.h / shown.w - 800 / 1280) < 0.01, JSON.stringify(shown));
    assert.match(await page.locator('#viewPath').textContent(), /live video/);
    // The pictures rest while the video shows.
    assert.equal(page.watches.length > 0, true);
    assert.ok((await page.evaluate(() => window.__probe.log)).some((e) => e.kind === 'ask' && e.rec?.get === 'unwatch'));

    // A still screen sends no frames after its repeats, only still records,
    // and the frame shown is not marked old (2 s without confirmation would).
    await waitFor(async () => (await rtcRecords(page)).filter((r) => r.kind === 'answer' && r.rec.rtc === 'still').length >= 3,
      'three still records', 15000);
    assert.equal(await page.evaluate(() => document.getElementById('screenWrap').classList.contains('stale')), false);

    // A repaint reaches the video within a few seconds, on a loaded machine too.
    const fromRepaint = await phone.logLength();
    paintRoot(laptop.display, quarters(WHITE, BLACK, YELLOW, RED));
    await waitForVideo(page, spotsOf(WHITE, BLACK, YELLOW, RED), 'the repaint in the video', 5000);
    // Through the change and the still seconds after it (the viewer's
    // once-a-second look at its link among them) the pictures stay at rest.
    await waitFor(async () => (await phone.log(null, fromRepaint)).filter((e) => e.kind === 'answer' && e.rec?.rtc === 'still').length >= 2,
      'two still records after the repaint', 15000);
    const pictures = (await phone.log(null, fromRepaint)).filter((e) => e.kind === 'picture' || (e.kind === 'ask' && e.rec?.get === 'watch'));
    assert.deepEqual(pictures.map((e) => e.kind), []);

    // A tap on the video clicks the laptop under the finger.
    let box = await videoBox(page);
    await tapLands(phone, laptop, box.left + 0.75 * box.width, box.top + 0.25 * box.height, { x: 960, y: 200 });
    // Zoomed 2x onto the right half: the video follows the canvas's
    // transform, and the middle of the box is three quarters across.
    await page.evaluate((w) => window.koviTest.setZoom({ zoom: 2, panX: -w, panY: 0 }), box.width);
    box = await videoBox(page);
    assert.equal(box.transform, box.canvas);
    assert.match(box.transform, /scale\(2\)/);
    // The transformed box, 2x the card, its left half panned out of the card.
    const at = await page.evaluate(() => {
      document.getElementById('screenWrap').scrollIntoView({ block: 'center', behavior: 'instant' });
      const b = document.getElementById('screen').getBoundingClientRect();
      const p = { x: b.left + 0.75 * b.width, y: b.top + 0.375 * b.height };
      return { ...p, hit: document.elementFromPoint(p.x, p.y)?.id, b: [b.left, b.top, b.width, b.height] };
    });
    assert.equal(at.hit, 'screen', `the canvas under the video takes the finger: ${JSON.stringify(at)}`);
    await tapLands(phone, laptop, at.x, at.y, { x: 960, y: 300 });

    // Hidden, the stream ends.
    await page.evaluate(() => window.koviTest.setZoom({ zoom: 1, panX: 0, panY: 0 }));
    await tapElement(phone, '#screenOff');
    await waitFor(async () => (await rtcRecords(page)).some((r) => r.rec.rtc === 'stop'), 'the stop record');
    assert.equal((await state(page)).up, false);
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

const PICTURE_SPOTS = [[240, 135, RED], [720, 135, GREEN], [240, 405, BLUE], [720, 405, YELLOW]];

test('a browser without RTCPeerConnection shows the pictures and says so', async () => {
  const laptop = await new Laptop({ screen: '1280x800x24' }).start();
  try {
    paintRoot(laptop.display, quarters(RED, GREEN, BLUE, YELLOW));
    const page = await openViewer(phone, laptop.token, { init: () => { delete window.RTCPeerConnection; } });
    await tapElement(phone, '#screenOn');
    await waitForPicture(page, 960, 600, PICTURE_SPOTS.map(([x, y, c]) => [x, y * 600 / 540, c]));
    assert.deepEqual(await state(page).then((s) => [s.path, s.why]), ['pictures', 'browser']);
    assert.match(await page.locator('#viewPath').textContent(), /pictures \(this browser has no WebRTC\)/);
    assert.deepEqual(await rtcRecords(page), [], 'no video was asked for');
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

test('a laptop without webrtcbin says so in its banner, and the page keeps the pictures', async () => {
  // GStreamer finds no plugins at all: the registry check, not the loader, fails.
  const empty = mkdtempSync(join(tmpdir(), 'kovi-noplugins-'));
  const laptop = await new Laptop({
    screen: '1280x800x24',
    env: { GST_PLUGIN_SYSTEM_PATH_1_0: empty, GST_PLUGIN_PATH_1_0: empty, GST_REGISTRY_1_0: join(empty, 'registry.bin') },
  }).start();
  try {
    await waitFor(() => /\[info\] video: not available \(install gstreamer1\.0-plugins-base gstreamer1\.0-plugins-good gstreamer1\.0-plugins-bad gstreamer1\.0-nice gstreamer1\.0-plugins-ugly\)\n/.test(laptop.kovi.out),
      `the banner's video line in ${laptop.kovi.out.slice(-400)}`);
    paintRoot(laptop.display, quarters(RED, GREEN, BLUE, YELLOW));
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    await waitFor(async () => (await state(page)).why.startsWith('laptop:'), 'the laptop to say it has no video');
    await waitForPicture(page, 960, 600, PICTURE_SPOTS.map(([x, y, c]) => [x, y * 600 / 540, c]));
    assert.match(await page.locator('#viewPath').textContent(), /pictures \(video is not available on the laptop\)/);
    assert.equal((await rtcRecords(page)).filter((r) => r.rec.rtc === 'start').length, 1, 'asked once, not again');
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});
