// The screen viewer: real frames of a known picture on the laptop's Xvfb drawn
// on the phone's canvas, the frame-rate line, switching off, the display menu,
// and taps on the picture that click the laptop where the finger was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Laptop, Phone, pointerAt, sleep, waitFor } from './lib/harness.mjs';
import {
  paintRoot, openViewer, tap, tapElement, canvasState, waitForPicture, clicksSent, TAP_GAP_MS,
} from './lib/screen.mjs';

const RED = 0xE02020, GREEN = 0x20C040, BLUE = 0x2040E0, YELLOW = 0xF0E020, MAGENTA = 0xC020C0, CYAN = 0x20D0E0;

// A 1920x1080 display: left half red with a yellow square, right half green
// over blue. Halved, as a 960-wide frame shows it.
const WIDE = [
  { x: 0, y: 0, w: 960, h: 1080, rgb: RED },
  { x: 960, y: 0, w: 960, h: 540, rgb: GREEN },
  { x: 960, y: 540, w: 960, h: 540, rgb: BLUE },
  { x: 160, y: 160, w: 320, h: 320, rgb: YELLOW },
];
const WIDE_SPOTS = [[400, 400, RED], [160, 160, YELLOW], [720, 135, GREEN], [720, 405, BLUE]];

let phone;
before(async () => { phone = await Phone.launch(); });
after(async () => { await phone?.close(); });

async function wideLaptop() {
  const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  paintRoot(laptop.display, WIDE);
  return laptop;
}

const FPS_LINE = /^New pictures: (\d+)\/s · (live|picture \d+ s old|no picture yet)$/;

test('frames of the laptop screen are drawn at the card\'s device pixels, counted per second, and stop with Turn off', async () => {
  const laptop = await wideLaptop();
  try {
    const page = await openViewer(phone, laptop.token);
    assert.equal((await canvasState(page)).hidden, true, 'the canvas waits hidden for the viewer');
    // Every text the frame-rate line shows, kept: on a still screen it counts
    // only the first picture, which a loaded machine may not get to look at
    // while it is shown.
    await page.evaluate(() => {
      const el = document.getElementById('fpsInfo');
      window.__fpsTexts = [];
      new MutationObserver(() => window.__fpsTexts.push(el.textContent))
        .observe(el, { childList: true, characterData: true, subtree: true });
    });
    await tapElement(phone, '#screenOn');
    const shown = await waitForPicture(page, 960, 540, WIDE_SPOTS);
    // Full card width, height from the picture's aspect.
    const card = await page.evaluate(() => {
      const p = document.getElementById('screenWrap').parentElement;
      const cs = getComputedStyle(p);
      return p.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    });
    assert.ok(Math.abs(shown.box.width - card) < 0.5, `canvas ${shown.box.width} wide in a card of ${card}`);
    assert.ok(Math.abs(shown.box.height - shown.box.width * 540 / 960) < 1, `canvas box ${JSON.stringify(shown.box)}`);

    const line = await waitFor(async () => (await page.evaluate(() => window.__fpsTexts)).find((text) => {
      const m = FPS_LINE.exec(text);
      return m && Number(m[1]) > 0;
    }), 'the frame-rate line to count frames', 30000, 100);
    assert.equal(await page.locator('#fpsInfo').isVisible(), true, line);

    // The watch as the laptop expects it: the card's width in device pixels
    // (3 per CSS pixel), to 16 pixels, at Auto's best quality on a still screen and a quick
    // link; one picture at a time.
    const devicePx = Math.round(shown.box.width * 3 / 16) * 16;
    for (const w of page.watches) {
      assert.deepEqual(Object.keys(w), ['get', 'mon', 'w', 'q', 'have'], JSON.stringify(w));
      assert.match(w.mon, /^(1|primary)$/);
      assert.deepEqual([w.get, w.w, w.q], ['watch', devicePx, 70], JSON.stringify(w));
    }
    // Drawn at the size it came in: the whole display at that scale.
    await waitFor(async () => (await canvasState(page)).width === devicePx, `a canvas ${devicePx} wide`);
    assert.equal((await canvasState(page)).height, Math.round(1080 * devicePx / 1920));
    assert.ok(page.frameRequests.some((r) => r.status === 200 && r.tag), 'a picture came with its tag');
    assert.equal(page.watches.at(-1).mon, '1', 'once the menu is filled, the watch is of display 1');
    assert.equal(page.maxFramesInFlight, 1);
    await waitFor(() => page.frameRequests.length >= 2, 'a still record after the picture');

    // Turn off: the frame in flight may finish, but no request starts after the tap.
    const from = await phone.logLength();
    await tapElement(phone, '#screenOff');
    await waitFor(async () => (await canvasState(page)).hidden, 'the canvas to hide');
    assert.equal(await page.locator('#fpsInfo').isVisible(), false);
    await sleep(1500);
    const log = await phone.log(null, from);
    const offAt = log.findIndex((e) => e.kind === 'click' && e.id === 'screenOff');
    assert.ok(offAt >= 0, 'the tap reached Turn off');
    const later = log.slice(offAt).filter((e) => (e.kind === 'fetch' && e.url === '/frame') || (e.kind === 'ask' && e.rec?.get === 'watch'));
    assert.deepEqual(later, [], 'frame requests after Turn off');
    assert.ok(log.slice(offAt).some((e) => e.kind === 'ask' && e.rec?.get === 'unwatch'), 'the watch ended');
    const { length } = page.frameRequests;
    await sleep(1500);
    assert.ok(page.frameRequests.length <= length + 1, 'nothing pushed once off (one record may have been on its way)');
    assert.equal(await page.locator('#toast').textContent(), 'Screen off');
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

test('with a refused code nothing is drawn, the rate line shows 0 and the picture says No connection: plain frames are refused and retried, the session asks none', async () => {
  for (const plain of ['BigInt', null]) {
    const laptop = await wideLaptop();
    try {
      const page = await openViewer(phone, 'not-the-code', { plain });
      if (plain) {
        await tapElement(phone, '#screenOn');
        await waitFor(() => page.frameRequests.filter((r) => r.status === 403).length >= 3, 'three refused frames', 10000);
      } else {
        // The handshake is refused: there is no session to ask in.
        await waitFor(() => page.evaluate(() => document.getElementById('statusTx').textContent === 'Pairing expired'), 'the refusal');
        await tapElement(phone, '#screenOn');
      }
      await waitFor(async () => FPS_LINE.exec(await page.locator('#fpsInfo').textContent())?.[1] === '0',
        'the rate line to read 0', 5000, 100);
      const s = await canvasState(page, [[400, 240], [100, 100]]);
      assert.deepEqual([s.width, s.height, s.hidden, s.px.map((p) => p.slice(0, 3))], [854, 480, false, [[0, 0, 0], [0, 0, 0]]],
        `${plain ? 'plain' : 'session'}: the markup size, nothing drawn`);
      if (plain) assert.ok(page.frameRequests.every((r) => r.status === 403 || r.status === null));
      else assert.deepEqual(page.frameRequests, [], 'no frame asked without a session');
      await waitFor(async () => (await staleState(page)).stale, 'the picture greyed');
      assert.deepEqual(await staleState(page), { stale: true, notice: 'No connection', grey: true });
    } finally {
      await phone.closePage();
      await laptop.close();
    }
  }
});

// Whether the picture is greyed as unconfirmed, with its notice shown.
const staleState = (page) => page.evaluate(() => ({
  stale: document.getElementById('screenWrap').classList.contains('stale'),
  notice: getComputedStyle(document.getElementById('staleTx')).display === 'none' ? null : document.getElementById('staleTx').textContent,
  grey: getComputedStyle(document.getElementById('screen')).filter.includes('grayscale'),
}));

test('a still screen sends next to nothing over the session, the rate line reads 0 new pictures and live, and a change comes as a new picture', async () => {
  const laptop = await wideLaptop();
  try {
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    await waitForPicture(page, 960, 540, WIDE_SPOTS);
    await waitFor(() => page.frameRequests.filter((r) => r.status === 304).length >= 1, 'a still record', 10000);
    // The video's offer and answer, once as the viewer starts, are behind:
    // here on loopback alone the video finds no address and the pictures stay.
    await waitFor(async () => (await phone.log('ws')).some((e) => e.rec?.rtc === 'answer'), 'the video negotiated', 10000);
    // Three seconds of a still screen, counted in sealed bytes each way.
    const from = await phone.logLength();
    const t0 = Date.now();
    await waitFor(() => page.frameRequests.filter((r) => r.status === 304).length >= 4, 'three more still records', 10000);
    const log = await phone.log(null, from);
    const secs = (Date.now() - t0) / 1000;
    const up = log.filter((e) => e.kind === 'wsbin').reduce((s, e) => s + e.size, 0) / secs;
    const down = log.filter((e) => e.wire).reduce((s, e) => s + e.wire, 0) / secs;
    console.log(`still screen: ${Math.round(up)} B/s up, ${Math.round(down)} B/s down over ${secs.toFixed(1)} s`);
    // Asked 60 times a second it was 5.8 kB/s up and 2.1 kB/s down.
    assert.ok(up < 400 && down < 600, `${Math.round(up)} B/s up, ${Math.round(down)} B/s down`);
    assert.equal(log.filter((e) => e.kind === 'picture').length, 0, 'no picture sent again');
    const line = await page.locator('#fpsInfo').textContent();
    assert.equal(line, 'New pictures: 0/s · live');
    await page.evaluate(() => koviTest.setLang('id'));
    await waitFor(async () => (await page.locator('#fpsInfo').textContent()) === 'Gambar baru: 0/dtk · langsung', 'the line in Indonesian', 3000, 50);
    await page.evaluate(() => koviTest.setLang('en'));
    assert.deepEqual(await staleState(page), { stale: false, notice: null, grey: false }, 'a confirmed picture is live');

    const pictures = page.frameRequests.filter((r) => r.status === 200).length;
    const changed = [{ x: 0, y: 0, w: 1920, h: 1080, rgb: MAGENTA }, { x: 960, y: 540, w: 960, h: 540, rgb: CYAN }];
    paintRoot(laptop.display, changed);
    await waitForPicture(page, 960, 540, [[200, 200, MAGENTA], [720, 405, CYAN]]);
    assert.ok(page.frameRequests.filter((r) => r.status === 200).length > pictures, 'the change came as a new picture');
    await waitFor(async () => Number(FPS_LINE.exec(await page.locator('#fpsInfo').textContent())?.[1] ?? 0) >= 1,
      'the rate line to count the new picture', 5000, 50);
    assert.ok(page.frameRequests.every((r) => [200, 304].includes(r.status)),
      `statuses ${[...new Set(page.frameRequests.map((r) => r.status))]}`);
    assert.equal(page.maxFramesInFlight, 1);
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

// Taps `points` ({x, y} in CSS pixels of the viewport, with `hit`: whether the
// point is on the picture), TAP_GAP_MS apart, and returns what was sent once
// the record for the last picture point has arrived. Bar taps come before a
// picture tap, so their records (if any, a fault) would be there by then.
async function tapAll(points, from, expectHits) {
  for (const p of points) await tap(phone, p.x, p.y).then(() => sleep(TAP_GAP_MS));
  let got = [];
  try {
    return await waitFor(async () => {
      got = await clicksSent(phone, from);
      return got.length >= expectHits && got;
    }, `${expectHits} click_at records`, 10000);
  } catch (e) {
    throw new Error(`${e.message}; sent: ${JSON.stringify(got)}`);
  }
}

// Each sent click lands where the dispatcher puts it: the display's origin plus
// the fraction of its size, truncated; and that is the pixel under the finger,
// within what one CSS pixel of the picture covers.
async function checkLanding(laptop, rec, want, mon) {
  const x = mon.left + Math.trunc(mon.width * rec.nx), y = mon.top + Math.trunc(mon.height * rec.ny);
  await laptop.settle();
  const runs = laptop.runs();
  assert.deepEqual(runs.at(-1), ['mousemove', String(x), String(y), 'click', '1']);
  assert.deepEqual(pointerAt(laptop.display), { x, y });
  const tol = mon.width / want.dw + 1;
  assert.ok(Math.abs(x - (mon.left + want.fx * mon.width)) <= tol && Math.abs(y - (mon.top + want.fy * mon.height)) <= tol,
    `landed at ${x},${y}, finger over ${mon.left + want.fx * mon.width},${mon.top + want.fy * mon.height} (±${tol})`);
}

const DISPLAY1 = { left: 0, top: 0, width: 1920, height: 1080 };
const FRACTIONS = [[0.25, 0.5], [0.8, 0.2], [0.5, 0.93], [0.06, 0.1]];

test('a tap on the picture in the card clicks the laptop under the finger', async () => {
  const laptop = await wideLaptop();
  try {
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    await waitForPicture(page, 960, 540, WIDE_SPOTS);
    const box = await page.evaluate(() => {
      const c = document.getElementById('screen');
      c.scrollIntoView({ block: 'center', behavior: 'instant' });
      const b = c.getBoundingClientRect();
      return { left: b.left, top: b.top, width: b.width, height: b.height };
    });
    const points = FRACTIONS.map(([fx, fy]) => ({ x: box.left + fx * box.width, y: box.top + fy * box.height, fx, fy, dw: box.width }));
    for (const p of points) {
      assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [p.x, p.y]), 'screen', `nothing covers ${p.x},${p.y}`);
    }
    const from = await phone.logLength();
    laptop.clear();
    for (const [i, p] of points.entries()) {
      const [rec] = (await tapAll([p], from, i + 1)).slice(i);
      assert.equal(rec.mon, '1');
      assert.ok(Math.abs(rec.nx - p.fx) <= 1 / box.width && Math.abs(rec.ny - p.fy) <= 1 / box.height,
        `sent ${rec.nx},${rec.ny} for a finger at ${p.fx},${p.fy}`);
      await checkLanding(laptop, rec, p, DISPLAY1);
    }
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

test('the pseudo full view letterboxes the picture, maps taps on it, ignores the bars, and closes back into the card', async () => {
  const laptop = await wideLaptop();
  try {
    const page = await openViewer(phone, laptop.token, { refuseFull: true });
    // Fullscreen with the viewer off starts it.
    await tapElement(phone, '#screenFull');
    await waitForPicture(page, 960, 540, WIDE_SPOTS);
    const view = await page.evaluate(() => {
      const w = document.getElementById('screenWrap');
      const b = document.getElementById('screen').getBoundingClientRect();
      return { pseudo: w.classList.contains('pseudo'), onBody: w.parentNode === document.body,
        overflow: document.body.style.overflow, box: [b.left, b.top, b.width, b.height], vw: innerWidth, vh: innerHeight };
    });
    assert.deepEqual(view, { pseudo: true, onBody: true, overflow: 'hidden', box: [0, 0, 390, 844], vw: 390, vh: 844 });
    assert.equal(await page.locator('#toast').textContent(), 'Fullscreen — tap ✕ Close to exit');
    assert.equal(await page.locator('#exitFull').isVisible(), true);
    // The notice that names Close does not hide it where it rests while
    // shown. Measured there with its slide held still: mid-slide, or once
    // it has left again on a loaded machine, it passes over the button.
    const overlap = await page.evaluate(() => {
      const el = document.getElementById('toast');
      const shown = el.classList.contains('show');
      el.style.transition = 'none';
      el.classList.add('show');
      const a = el.getBoundingClientRect();
      el.classList.toggle('show', shown);
      el.style.transition = '';
      const b = document.getElementById('exitFull').getBoundingClientRect();
      return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    });
    assert.equal(overlap, false);

    // 960x540 in 390x844: 390 x 219.375, bars of 312.3 above and below.
    const dw = 390, dh = 540 * 390 / 960, oy = (844 - dh) / 2;
    const on = ([fx, fy]) => ({ x: fx * dw, y: oy + fy * dh, fx, fy, dw, hit: true });
    const bars = [{ x: 195, y: 150 }, { x: 60, y: oy - 3 }, { x: 330, y: oy + dh + 3 }, { x: 195, y: 700 }];
    const points = [bars[0], on(FRACTIONS[0]), bars[1], bars[2], on(FRACTIONS[1]), bars[3], on(FRACTIONS[2])];
    for (const p of points) {
      assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [p.x, p.y]), 'screen',
        `the view covers ${p.x},${p.y}`);
    }
    const from = await phone.logLength();
    laptop.clear();
    const sent = await tapAll(points, from, 3);
    const hits = points.filter((p) => p.hit);
    assert.equal(sent.length, hits.length, `only taps on the picture send: ${JSON.stringify(sent)}`);
    const clicks = (await phone.log('click', from)).filter((e) => e.id === 'screen');
    assert.equal(clicks.length, points.length, 'every tap reached the canvas as a click');
    for (const [i, rec] of sent.entries()) {
      const p = hits[i];
      assert.equal(rec.mon, '1');
      assert.ok(Math.abs(rec.nx - p.fx) <= 1 / dw && Math.abs(rec.ny - p.fy) <= 1 / dh,
        `sent ${rec.nx},${rec.ny} for a finger at ${p.fx},${p.fy}`);
    }
    await checkLanding(laptop, sent.at(-1), hits.at(-1), DISPLAY1);
    assert.equal(laptop.runs().length, 3, `one run per picture tap: ${JSON.stringify(laptop.runs())}`);

    // Close: back in the card, page scrollable again, viewer still running.
    const c = await phone.page.evaluate(() => {
      const b = document.getElementById('exitFull').getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2, top: b.top, bottom: b.bottom, vh: innerHeight };
    });
    // In the bar below the picture, covering none of it.
    assert.ok(c.top >= oy + dh && c.bottom <= c.vh, `the close button ${JSON.stringify(c)} lies below the picture's ${oy + dh}`);
    await tap(phone, c.x, c.y);
    await waitFor(async () => !(await page.evaluate(() => document.getElementById('screenWrap').classList.contains('pseudo'))),
      'the pseudo view to close');
    const back = await page.evaluate(() => {
      const w = document.getElementById('screenWrap');
      return { next: w.nextElementSibling?.id, overflow: document.body.style.overflow, close: document.getElementById('exitFull').getClientRects().length > 0 };
    });
    assert.deepEqual(back, { next: 'fpsInfo', overflow: '', close: false });
    const n = page.frameRequests.length;
    await waitFor(() => page.frameRequests.length > n + 1, 'frames to go on after closing');
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

// Two displays side by side on one 3200x1080 screen: a 1920x1080 one and a
// 1280x1024 one, magenta with a cyan block at its top left.
const TWO = [
  { name: 'A', x: 0, y: 0, w: 1920, h: 1080 },
  { name: 'B', x: 1920, y: 0, w: 1280, h: 1024 },
];

test('the display menu lists both displays and "all" last, follows the language, and switches frames and clicks', async () => {
  const laptop = await new Laptop({ screen: '3200x1080x24', monitors: TWO }).start();
  paintRoot(laptop.display, [...WIDE, { x: 1920, y: 0, w: 1280, h: 1024, rgb: MAGENTA }, { x: 1920, y: 0, w: 320, h: 256, rgb: CYAN }]);
  const options = (page) => page.evaluate(() => ({
    value: document.getElementById('monSel').value,
    list: Array.from(document.getElementById('monSel').options).map((o) => [o.value, o.textContent]),
  }));
  try {
    const page = await openViewer(phone, laptop.token);
    await waitFor(async () => (await options(page)).list.length === 3, 'the menu to fill');
    assert.deepEqual(await options(page), {
      value: '1',
      list: [['1', 'Main monitor — 1920×1080'], ['2', 'Monitor 2 — 1280×1024'], ['all', 'All screens combined']],
    });
    await tapElement(phone, '#screenOn');
    await waitForPicture(page, 960, 540, WIDE_SPOTS);

    // Display 2 while on: the viewer restarts on it, 1280x1024 scaled to 960x768.
    await page.locator('#monSel').selectOption('2');
    await waitForPicture(page, 960, 768, [[120, 96, CYAN], [600, 500, MAGENTA]]);
    assert.equal(page.watches.at(-1).mon, '2');
    assert.equal(await page.locator('#toast').textContent(), 'Screen on');

    // The language switch relabels the entries and keeps the choice.
    await tapElement(phone, '#langId');
    assert.deepEqual(await options(page), {
      value: '2',
      list: [['1', 'Monitor Utama — 1920×1080'], ['2', 'Monitor 2 — 1280×1024'], ['all', 'Semua Layar Digabung']],
    });

    // A tap on display 2's picture clicks on display 2.
    const box = await page.evaluate(() => {
      const c = document.getElementById('screen');
      c.scrollIntoView({ block: 'center', behavior: 'instant' });
      const b = c.getBoundingClientRect();
      return { left: b.left, top: b.top, width: b.width, height: b.height };
    });
    const p = { fx: 0.6, fy: 0.3, dw: box.width };
    const from = await phone.logLength();
    laptop.clear();
    const [rec] = await tapAll([{ x: box.left + p.fx * box.width, y: box.top + p.fy * box.height }], from, 1);
    assert.equal(rec.mon, '2');
    await checkLanding(laptop, rec, p, { left: 1920, top: 0, width: 1280, height: 1024 });

    // All displays: one 960x324 picture, display 1 on the left, display 2 on the right.
    await page.locator('#monSel').selectOption('all');
    await waitForPicture(page, 960, 324, [[100, 250, RED], [800, 150, MAGENTA], [600, 20, CYAN]]);
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

test('the real full view takes the picture to the top, and leaving it by the system puts it back with the viewer running', async () => {
  const laptop = await wideLaptop();
  try {
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenFull');
    const state = () => page.evaluate(() => ({ full: document.fullscreenElement?.id ?? null,
      pseudo: document.getElementById('screenWrap').classList.contains('pseudo') }));
    await waitFor(async () => (await state()).full === 'screenWrap', 'fullscreen to be granted', 10000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await state())}`); });
    await waitForPicture(page, 960, 540, WIDE_SPOTS);
    const full = await page.evaluate(() => {
      const w = document.getElementById('screenWrap');
      const b = document.getElementById('screen').getBoundingClientRect();
      return { onBody: w.parentNode === document.body, pseudo: w.classList.contains('pseudo'),
        box: [b.left, b.top, b.width, b.height], close: document.getElementById('exitFull').getClientRects().length > 0 };
    });
    assert.deepEqual(full, { onBody: true, pseudo: false, box: [0, 0, 390, 844], close: true });

    // A tap on the letterboxed picture maps as in the pseudo view.
    const dw = 390, dh = 540 * 390 / 960, oy = (844 - dh) / 2;
    const p = { x: 0.7 * dw, y: oy + 0.4 * dh, fx: 0.7, fy: 0.4, dw };
    const from = await phone.logLength();
    laptop.clear();
    const [rec] = await tapAll([{ x: 195, y: 100 }, p], from, 1);
    assert.ok(Math.abs(rec.nx - p.fx) <= 1 / dw && Math.abs(rec.ny - p.fy) <= 1 / dh, `sent ${rec.nx},${rec.ny}`);
    await checkLanding(laptop, rec, p, DISPLAY1);
    assert.equal(laptop.runs().length, 1, 'the bar tap sent nothing');

    // The system leaves fullscreen (a back gesture), not the close button.
    await page.evaluate(() => document.exitFullscreen());
    await waitFor(() => page.evaluate(() => document.getElementById('screenWrap').nextElementSibling?.id === 'fpsInfo'),
      'the picture to go back into the card');
    const n = page.frameRequests.length;
    await waitFor(() => page.frameRequests.length > n + 1, 'frames to go on after leaving');
    assert.equal(await page.evaluate(() => document.getElementById('screen').hidden), false);
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

test('after a disconnect the picture is greyed with No connection within about 2 s, the rate line falls to 0, and it comes back live', async () => {
  const laptop = await wideLaptop();
  try {
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    await waitForPicture(page, 960, 540, WIDE_SPOTS);
    await waitFor(() => page.frameRequests.filter((r) => r.status === 304).length >= 3, 'confirmations', 10000);
    assert.equal((await staleState(page)).stale, false, 'live while answered');
    // When the class comes, after the last answer, in the page's own time.
    await page.evaluate(() => {
      const w = document.getElementById('screenWrap');
      window.__staleAt = null;
      new MutationObserver(() => { if (w.classList.contains('stale') && window.__staleAt === null) window.__staleAt = performance.now(); })
        .observe(w, { attributes: true, attributeFilter: ['class'] });
    });
    const stoppedAt = await page.evaluate(() => performance.now());
    await laptop.stopKovi();
    await waitFor(async () => (await staleState(page)).stale, 'the picture greyed', 10000, 50);
    assert.deepEqual(await staleState(page), { stale: true, notice: 'No connection', grey: true });
    // Not before the last confirmation is 2 s old (on a still screen one
    // comes every second).
    const lastAnswer = (await phone.log()).filter((e) => e.kind === 'picture' || (e.kind === 'answer' && e.rec?.frame)).at(-1).now;
    const after = await page.evaluate(() => window.__staleAt);
    assert.ok(after - lastAnswer >= 1950, `greyed ${Math.round(after - lastAnswer)} ms after the last answer`);
    assert.ok(after > stoppedAt, 'greyed after the program stopped');
    await waitFor(async () => FPS_LINE.exec(await page.locator('#fpsInfo').textContent())?.[1] === '0', 'the rate line at 0', 5000, 100);
    // Indonesian as well.
    await page.evaluate(() => koviTest.setLang('id'));
    assert.equal((await staleState(page)).notice, 'Tidak ada koneksi');
    await page.evaluate(() => koviTest.setLang('en'));

    await laptop.startKovi(laptop.token);
    await waitFor(async () => !(await staleState(page)).stale, 'the picture live again', 20000, 100);
    assert.deepEqual(await staleState(page), { stale: false, notice: null, grey: false });
    await waitForPicture(page, 960, 540, WIDE_SPOTS);
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});
