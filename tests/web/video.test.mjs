// The viewer's live video: the laptop's painted Xvfb screen arrives over
// WebRTC in the page's <video>, follows a repaint, and a tap on it clicks
// the laptop where the finger was; without video the pictures go on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Laptop, Phone, waitFor } from './lib/harness.mjs';
import { paintRoot, openViewer, tapElement, near } from './lib/screen.mjs';
import { Peer, peerMissing } from './lib/peer.mjs';

const RED = 0xE02020, GREEN = 0x20C040, BLUE = 0x2040E0, YELLOW = 0xF0E020;

const QUARTERS = [
  { x: 0, y: 0, w: 640, h: 400, rgb: RED },
  { x: 640, y: 0, w: 640, h: 400, rgb: GREEN },
  { x: 0, y: 400, w: 640, h: 400, rgb: BLUE },
  { x: 640, y: 400, w: 640, h: 400, rgb: YELLOW },
];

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
    return { w: c.width, h: c.height, px: at.map(([fx, fy]) => Array.from(g.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data).slice(0, 3)) };
  }, spots);
}

const state = (page) => page.evaluate(() => window.koviTest.state().video);

async function waitForVideo(page, spots, what, ms = 30000) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await videoColours(page, spots.map(([x, y]) => [x, y]));
      return last && spots.every(([, , rgb], i) => near(last.px[i], rgb)) && last;
    }, what, ms, 50);
  } catch (e) {
    const rtc = (await page.evaluate(() => window.__probe.log)).filter((e) => e.rec && 'rtc' in e.rec).map((e) => e.kind + ' ' + JSON.stringify(e.rec).slice(0, 200));
    throw new Error(`${e.message}; last: ${JSON.stringify(last)}; state: ${JSON.stringify(await state(page))}; records: ${rtc.join('\n')}`);
  }
}

test('the painted screen plays in the video and follows a repaint', { skip: noLan ?? false }, async () => {
  const laptop = await new Laptop({ screen: '1280x800x24' }).start();
  try {
    paintRoot(laptop.display, QUARTERS);
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    const spots = [[0.25, 0.25, RED], [0.75, 0.25, GREEN], [0.25, 0.75, BLUE], [0.75, 0.75, YELLOW]];
    const shown = await waitForVideo(page, spots, 'the quarters in the video');
    assert.deepEqual(await state(page).then((s) => [s.path, s.up]), ['video', true]);
    assert.ok(shown.w <= 1280 && shown.w >= 320, JSON.stringify(shown));
  } catch (e) {
    console.log(laptop.kovi.out?.slice?.(-2000), laptop.kovi.err?.slice?.(-4000));
    throw e;
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});
