// The picture zoomed and panned by fingers, and a tap on a 24-pixel laptop
// button, found where the phone's screen shows it, landing on that button at
// 1x, 2x, 4x and after a pan; the full view's controls, its touchpad mode,
// and the picture beside the touchpad in landscape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Laptop, Phone, pointerAt, sleep, waitFor, xdotool } from './lib/harness.mjs';
import { paintRoot, openViewer, tap, tapElement, waitForPicture, canvasState, clicksSent, TAP_GAP_MS } from './lib/screen.mjs';

const GREEN = 0x104020, MAGENTA = 0xE020E0, WHITE = 0xF0F0F0;
// The button: 24 laptop pixels square at (1500, 200); a white block elsewhere.
const BUTTON = { x: 1500, y: 200, w: 24, h: 24 };
const SCENE = [
  { x: 0, y: 0, w: 1920, h: 1080, rgb: GREEN },
  { ...BUTTON, rgb: MAGENTA },
  { x: 200, y: 600, w: 400, h: 300, rgb: WHITE },
];

let phone, scratch;
before(async () => {
  phone = await Phone.launch();
  // A page of no origin's policy for reading screenshots back.
  scratch = await phone.browser.newPage();
});
after(async () => { await phone?.close(); });

// Where the phone's screen shows the magenta button now: its box in CSS
// pixels of the viewport, read from a screenshot (what a person sees).
async function buttonOnScreen(page) {
  const shot = (await page.screenshot({ type: 'png' })).toString('base64');
  const dpr = await page.evaluate(() => devicePixelRatio);
  return scratch.evaluate(async ([b64, scale]) => {
    const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
    const bmp = await createImageBitmap(blob);
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(bmp, 0, 0);
    const d = ctx.getImageData(0, 0, bmp.width, bmp.height).data;
    let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
    for (let y = 0; y < bmp.height; y++) {
      for (let x = 0; x < bmp.width; x++) {
        const i = (y * bmp.width + x) * 4;
        if (d[i] > 170 && d[i + 1] < 100 && d[i + 2] > 170) {
          x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
        }
      }
    }
    if (x1 < 0) return null;
    return { x: (x0 + x1 + 1) / 2 / scale, y: (y0 + y1 + 1) / 2 / scale, w: (x1 - x0 + 1) / scale, h: (y1 - y0 + 1) / scale };
  }, [shot, dpr]);
}

// Puts the laptop's pointer away from the button and waits until the phone
// shows the button clean again (the pointer is drawn into the picture).
async function pointerAway(laptop, page) {
  xdotool(laptop.display, 'mousemove', '1900', '1060');
  await waitForPicture(page, 960, 540, [[BUTTON.x / 2 + 6, BUTTON.y / 2 + 6, MAGENTA], [800, 400, GREEN]]);
}

const zoomState = (page) => page.evaluate(() => {
  const { zoom, panX, panY } = koviTest.state();
  return { zoom, panX, panY, zoomed: document.getElementById('screenWrap').classList.contains('zoomed') };
});

// Two fingers spread from `d0` to `d1` apart about `c`, in 10 steps, side
// by side (`axis` 'x') or one above the other ('y').
async function pinch(c, d0, d1, axis = 'x') {
  const path = (sign) => Array.from({ length: 11 }, (_, i) => {
    const off = sign * (d0 + (d1 - d0) * i / 10) / 2;
    return axis === 'x' ? { x: c.x + off, y: c.y } : { x: c.x, y: c.y + off };
  });
  await phone.gesture([path(-1), path(1)], { stepMs: 30, holdMs: 60 });
  await sleep(TAP_GAP_MS);
}

// Taps where the screen shows the button and checks that the laptop clicked
// on it, within what one CSS pixel of the picture covers at this zoom.
async function tapButton(laptop, page, what) {
  await pointerAway(laptop, page);
  const seen = await waitFor(() => buttonOnScreen(page), `${what}: the button on the phone's screen`);
  const { zoom } = await zoomState(page);
  const width = (await canvasState(page)).box.width;
  const perCss = 1920 / width;  // laptop pixels per CSS pixel of the unzoomed picture
  assert.ok(Math.abs(seen.w - 24 / perCss) < 2.5 && Math.abs(seen.h - 24 / perCss) < 2.5,
    `${what}: the button shows ${seen.w.toFixed(1)} CSS px wide, ${(24 / perCss).toFixed(1)} expected at ${zoom}x`);
  const from = await phone.logLength();
  laptop.clear();
  await tap(phone, seen.x, seen.y);
  const [rec] = await waitFor(async () => { const c = await clicksSent(phone, from); return c.length && c; }, `${what}: the click_at record`);
  await laptop.settle();
  const run = laptop.runs().find((r) => r[0] === 'mousemove' && r[3] === 'click');
  assert.ok(run, `${what}: a click ran: ${JSON.stringify(laptop.runs())}`);
  const x = Number(run[1]), y = Number(run[2]);
  assert.equal(x, Math.trunc(1920 * rec.nx));
  assert.equal(y, Math.trunc(1080 * rec.ny));
  const tol = perCss / zoom / 2 + 1;
  assert.ok(Math.abs(x - (BUTTON.x + 12)) <= tol && Math.abs(y - (BUTTON.y + 12)) <= tol,
    `${what}: clicked ${x},${y}, the button's middle is 1512,212 (±${tol.toFixed(1)})`);
  assert.ok(x >= BUTTON.x && x < BUTTON.x + 24 && y >= BUTTON.y && y < BUTTON.y + 24, `${what}: on the button`);
  await sleep(TAP_GAP_MS);
  return { x, y };
}

test('pinch zooms the picture up to 4x and one finger pans it; a tap lands on the 24-pixel button under the finger at 1x, 2x, 4x and after a pan', async () => {
  const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  paintRoot(laptop.display, SCENE);
  try {
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    await pointerAway(laptop, page);
    const box = await page.evaluate(() => {
      const c = document.getElementById('screen');
      c.scrollIntoView({ block: 'center', behavior: 'instant' });
      return c.getBoundingClientRect().toJSON();
    });
    assert.deepEqual(await zoomState(page), { zoom: 1, panX: 0, panY: 0, zoomed: false });
    await tapButton(laptop, page, '1x');

    // 2x about the button: twice as far apart.
    let at = await buttonOnScreen(page);
    await pinch({ x: at.x, y: at.y }, 60, 120, 'y');
    let z = await zoomState(page);
    assert.ok(Math.abs(z.zoom - 2) < 0.01 && z.zoomed, `zoom ${JSON.stringify(z)}`);
    await tapButton(laptop, page, '2x');

    // On to 4x, and no further however far the fingers spread.
    at = await buttonOnScreen(page);
    await pinch({ x: at.x, y: at.y }, 40, 220, 'y');
    z = await zoomState(page);
    assert.equal(z.zoom, 4, `zoom ${JSON.stringify(z)}`);
    await tapButton(laptop, page, '4x');

    // One finger pans the zoomed picture and clicks nothing.
    const before = await buttonOnScreen(page);
    const from = await phone.logLength();
    laptop.clear();
    const start = { x: before.x + 30, y: before.y + 20 };
    await phone.gesture([Array.from({ length: 9 }, (_, i) => ({ x: start.x - 5 * i, y: start.y + 3 * i }))], { stepMs: 20, holdMs: 40 });
    await sleep(TAP_GAP_MS);
    const after = await buttonOnScreen(page);
    assert.ok(Math.abs(after.x - before.x + 40) < 1.5 && Math.abs(after.y - before.y - 24) < 1.5,
      `the picture moved with the finger: ${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
    assert.deepEqual((await phone.sent(from)).map((e) => e.rec.action), [], 'a pan sends nothing');
    await tapButton(laptop, page, '4x after a pan');

    // Pinching back in stops at 1x, where the picture fills its box again.
    await pinch({ x: box.x + box.width / 2, y: box.y + box.height / 2 }, 300, 40);
    assert.deepEqual(await zoomState(page), { zoom: 1, panX: 0, panY: 0, zoomed: false });
    await tapButton(laptop, page, '1x again');
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

test('the full view\'s controls sit in a letterbox bar when there is one, else fade until the screen is touched; touchpad mode moves the pointer relatively', async () => {
  const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  paintRoot(laptop.display, SCENE);
  const barState = (page) => page.evaluate(() => {
    const bar = document.getElementById('fullBar');
    const b = bar.getBoundingClientRect();
    const c = document.getElementById('screen');
    const r = c.getBoundingClientRect();
    const scale = Math.min(r.width / c.width, r.height / c.height);
    const pic = { left: r.left + (r.width - c.width * scale) / 2, top: r.top + (r.height - c.height * scale) / 2, width: c.width * scale, height: c.height * scale };
    const buttons = Array.from(bar.querySelectorAll('button')).map((el) => el.getBoundingClientRect());
    const covers = buttons.some((bb) => bb.left < pic.left + pic.width && bb.right > pic.left && bb.top < pic.top + pic.height && bb.bottom > pic.top);
    return { place: bar.className, opacity: Number(getComputedStyle(bar).opacity), covers, inView: buttons.every((bb) => bb.left >= 0 && bb.top >= 0 && bb.right <= innerWidth && bb.bottom <= innerHeight), labelsFit: Array.from(bar.querySelectorAll('button')).every((el) => el.scrollWidth <= el.clientWidth), small: buttons.some((bb) => bb.width < 44 || bb.height < 44), box: b.toJSON() };
  });
  try {
    // Portrait: the bar below the picture; landscape with bars at the sides:
    // beside it; a screen the picture fills: over it, fading.
    // A side bar too narrow for the labels (844 px beside a 16:9 picture)
    // puts them over the picture, as where there is no bar.
    for (const [viewport, place] of [[{ width: 390, height: 844 }, 'below'], [{ width: 1000, height: 390 }, 'side'], [{ width: 844, height: 390 }, 'over']]) {
      const page = await openViewer(phone, laptop.token, { refuseFull: true, viewport });
      await tapElement(phone, '#screenFull');
      await waitForPicture(page, 960, 540, [[BUTTON.x / 2 + 6, BUTTON.y / 2 + 6, MAGENTA]]);
      await waitFor(async () => (await barState(page)).place.startsWith(place), `${viewport.width}x${viewport.height}: the bar ${place}`)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await barState(page))}`); });
      const s = await barState(page);
      assert.equal(s.inView, true, `${place}: the controls on the screen ${JSON.stringify(s)}`);
      assert.equal(s.small, false, `${place}: the controls are 44 px at least`);
      assert.equal(s.labelsFit, true, `${place}: each label inside its button ${JSON.stringify(s)}`);
      if (place !== 'over') {
        assert.equal(s.covers, false, `${place}: the controls cover nothing of the picture ${JSON.stringify(s)}`);
        await sleep(3000);
        assert.equal((await barState(page)).opacity, 1, `${place}: the controls stay`);
      } else {
        await waitFor(async () => (await barState(page)).opacity === 0, 'the controls to fade', 10000);
        // A touch on the picture brings them back; they then take a tap.
        await tap(phone, 100, 300);
        await waitFor(async () => (await barState(page)).opacity === 1, 'the controls back');
        await sleep(TAP_GAP_MS);
        await tapElement(phone, '#exitFull');
        await waitFor(() => page.evaluate(() => !document.getElementById('screenWrap').classList.contains('pseudo')), 'the view closed');
      }
      await phone.closePage();
    }

    // Touchpad mode: the picture becomes a touchpad; the laptop's pointer
    // moves by the finger's travel, not to the finger's spot.
    const page = await openViewer(phone, laptop.token, { refuseFull: true, viewport: { width: 844, height: 390 } });
    await tapElement(phone, '#screenFull');
    await waitForPicture(page, 960, 540, [[BUTTON.x / 2 + 6, BUTTON.y / 2 + 6, MAGENTA]]);
    await tapElement(phone, '#padMode');
    assert.equal(await page.locator('#padMode').getAttribute('aria-pressed'), 'true');
    xdotool(laptop.display, 'mousemove', '960', '540');
    laptop.clear();
    let from = await phone.logLength();
    await phone.gesture([Array.from({ length: 13 }, (_, i) => ({ x: 300 + 4 * i, y: 200 }))], { stepMs: 40, holdMs: 60 });
    await phone.waitFrames(3);
    // The full view's size may renegotiate the video meanwhile: its records are not input.
    let sent = (await phone.sent(from)).map((e) => e.rec).filter((r) => !('rtc' in r));
    assert.ok(sent.length > 0 && sent.every((r) => r.action === 'move'), `relative moves only: ${JSON.stringify(sent)}`);
    const dx = sent.reduce((n, r) => n + r.dx, 0);
    assert.ok(dx >= 48 * 1.2, `moved ${dx} for 48 px of finger`);
    await laptop.settle();
    assert.deepEqual(pointerAt(laptop.display), { x: 960 + dx, y: 540 + sent.reduce((n, r) => n + r.dy, 0) });
    // A tap clicks where the pointer is; two fingers scroll.
    from = await phone.logLength();
    laptop.clear();
    await tap(phone, 500, 250, 40);
    await waitFor(async () => (await phone.sent(from)).some((e) => e.rec.action === 'click'), 'the click', 5000);
    await sleep(TAP_GAP_MS);
    await phone.gesture([0, 1].map((f) => Array.from({ length: 11 }, (_, i) => ({ x: 300 + 100 * f, y: 300 - 6 * i }))), { stepMs: 30, holdMs: 200 });
    await phone.waitFrames(3);
    sent = (await phone.sent(from)).map((e) => e.rec);
    assert.deepEqual(sent[0], { action: 'click', button: 'left' });
    assert.equal(sent.slice(1).filter((r) => r.action === 'scroll').reduce((n, r) => n + (r.dy ?? 0), 0), 20, JSON.stringify(sent));
    assert.deepEqual(sent.filter((r) => r.action === 'click_at'), [], 'no absolute clicks in touchpad mode');
    await laptop.settle();
    assert.deepEqual(laptop.runs()[0], ['click', '1']);
    await phone.closePage();
  } finally {
    await laptop.close();
  }
});

test('in landscape the picture and the touchpad stand side by side, both whole on the screen', async () => {
  const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  paintRoot(laptop.display, SCENE);
  try {
    for (const viewport of [{ width: 844, height: 390 }, { width: 780, height: 360 }]) {
      const page = await openViewer(phone, laptop.token, { viewport });
      await tapElement(phone, '#screenOn');
      await waitForPicture(page, 960, 540, [[BUTTON.x / 2 + 6, BUTTON.y / 2 + 6, MAGENTA]]);
      const m = await page.evaluate(() => {
        document.getElementById('screen').scrollIntoView({ block: 'start', behavior: 'instant' });
        const r = (el) => el.getBoundingClientRect().toJSON();
        return { pic: r(document.getElementById('screen')), pad: r(document.getElementById('pad')),
          dock: r(document.querySelector('.dock .bar')), vw: innerWidth, vh: innerHeight };
      });
      const name = `${viewport.width}x${viewport.height}`;
      assert.ok(m.pic.right <= m.pad.left, `${name}: the picture ${JSON.stringify(m.pic)} left of the touchpad ${JSON.stringify(m.pad)}`);
      assert.ok(m.pad.right <= m.dock.left, `${name}: the touchpad clear of the dock`);
      for (const [what, b] of [['picture', m.pic], ['touchpad', m.pad]]) {
        assert.ok(b.top >= 0 && b.bottom <= m.vh, `${name}: the whole ${what} ${JSON.stringify(b)} on a screen ${m.vh} high`);
      }
      assert.ok(m.pad.height >= 200 && m.pic.width >= 300, `${name}: room for both: ${JSON.stringify(m)}`);
      await phone.closePage();
    }
  } finally {
    await laptop.close();
  }
});

test('on the picture a double tap double-clicks one spot, a long press right-clicks, and a drag drags on the laptop', async () => {
  const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  paintRoot(laptop.display, SCENE);
  try {
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    await pointerAway(laptop, page);
    const box = await page.evaluate(() => {
      const c = document.getElementById('screen');
      c.scrollIntoView({ block: 'center', behavior: 'instant' });
      return c.getBoundingClientRect().toJSON();
    });
    const at = (fx, fy) => ({ x: box.x + fx * box.width, y: box.y + fy * box.height });
    const laptopPoint = (p) => [Math.trunc(1920 * (p.x - box.x) / box.width), Math.trunc(1080 * (p.y - box.y) / box.height)];
    const near = (run, [x, y], what) => {
      assert.ok(Math.abs(Number(run[1]) - x) <= 6 && Math.abs(Number(run[2]) - y) <= 6, `${what}: ${run.join(' ')} for ${x},${y}`);
    };

    // Double tap: the second tap, 5 px off, clicks where the first did.
    for (let attempt = 0; ; attempt++) {
      laptop.clear();
      const from = await phone.logLength();
      const p = at(0.3, 0.4), q = { x: p.x + 4, y: p.y + 3 };
      await phone.sequence([
        { at: 0, type: 'touchStart', points: [p] }, { at: 50, type: 'touchEnd', points: [] },
        { at: 170, type: 'touchStart', points: [q] }, { at: 220, type: 'touchEnd', points: [] }]);
      await sleep(TAP_GAP_MS);
      const ev = (await phone.log(null, from)).filter((e) => e.kind === 'pointerdown' || e.kind === 'pointerup');
      const quick = ev.length === 4 && ev[1].ts - ev[0].ts < 200 && ev[3].ts - ev[2].ts < 200 && ev[3].ts - ev[1].ts < 300;
      if (!quick) { assert.ok(attempt < 6, 'the double tap never arrived in time'); await sleep(TAP_GAP_MS); continue; }
      const clicks = await clicksSent(phone, from);
      assert.equal(clicks.length, 2, JSON.stringify(clicks));
      assert.deepEqual(clicks[1], clicks[0], 'both clicks on one spot');
      await laptop.settle();
      const runs = laptop.runs();
      assert.equal(runs.length, 2);
      assert.deepEqual(runs[1], runs[0], 'two clicks at one pixel: a double click');
      assert.equal(runs[0][3], 'click');
      near(runs[0], laptopPoint(p), 'the double click');
      break;
    }

    // Long press: a right click there, and no left click.
    laptop.clear();
    let from = await phone.logLength();
    const r = at(0.6, 0.5);
    await phone.gesture([[r]], { holdMs: 700 });
    await sleep(TAP_GAP_MS);
    assert.deepEqual((await phone.sent(from)).map((e) => e.rec.action), ['move_at', 'click']);
    assert.deepEqual((await phone.sent(from)).at(-1).rec, { action: 'click', button: 'right' });
    await laptop.settle();
    let runs = laptop.runs();
    assert.equal(runs.length, 2, JSON.stringify(runs));
    near(runs[0], laptopPoint(r), 'the right click');
    assert.deepEqual(runs[1], ['click', '3']);

    // A drag from one spot to another: press there, moves, release at the end.
    laptop.clear();
    from = await phone.logLength();
    const a = at(0.2, 0.7), b = at(0.55, 0.35);
    const path = Array.from({ length: 13 }, (_, i) => ({ x: a.x + (b.x - a.x) * i / 12, y: a.y + (b.y - a.y) * i / 12 }));
    await phone.gesture([path], { stepMs: 30, holdMs: 80 });
    await sleep(TAP_GAP_MS);
    const sent = (await phone.sent(from)).map((e) => e.rec.action);
    assert.equal(sent[0], 'move_at');
    assert.equal(sent[1], 'button_down');
    assert.equal(sent.at(-1), 'button_up');
    assert.ok(sent.slice(2, -1).every((s) => s === 'move_at') && sent.length >= 5, JSON.stringify(sent));
    await laptop.settle();
    runs = laptop.runs();
    near(runs[0], laptopPoint(a), 'the press point');
    assert.deepEqual(runs[1], ['mousedown', '1']);
    assert.deepEqual(runs.at(-1), ['mouseup', '1']);
    near(runs.at(-2), laptopPoint(b), 'the release point');
    assert.deepEqual(pointerAt(laptop.display), { x: Number(runs.at(-2)[1]), y: Number(runs.at(-2)[2]) });
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});
