// Helpers for the screen viewer's tests: a known picture on the laptop's
// Xvfb, pixels read back from the page's canvas, short taps, and the page's
// own record of clicks and frame requests.
import { spawnSync } from 'node:child_process';
import { sleep, waitFor } from './harness.mjs';

// Paints `rects` ({x, y, w, h, rgb: 0xRRGGBB}, in order, over black) as the
// root window of `display`.
export function paintRoot(display, rects) {
  const bin = process.env.KOVI_PAINT_ROOT;
  if (!bin) throw new Error('KOVI_PAINT_ROOT is not set');
  const args = rects.map((r) => `${r.x},${r.y},${r.w},${r.h},${r.rgb.toString(16).padStart(6, '0')}`);
  const r = spawnSync(bin, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`painting the root window failed: ${r.stderr}`);
}

export const rgbOf = (v) => [(v >> 16) & 255, (v >> 8) & 255, v & 255];

// True when `px` ([r, g, b, ...]) is `rgb` within `tol` per channel (JPEG at
// quality 52 keeps large flat areas within a few steps).
export function near(px, rgb, tol = 40) {
  return rgbOf(rgb).every((c, i) => Math.abs(px[i] - c) <= tol);
}

// Installed before the page's own script (after the harness's probe): logs
// every click with its target's id into the probe's log, in the capture phase
// so that it comes before the page's handler runs; and, with `refuseFull`,
// makes every fullscreen request fail as a browser that allows fullscreen
// only for video does.
function viewerProbe(refuseFull) {
  // The frame questions of the secure session and their answers, as the
  // harness's probe logs them, go to the test as they happen.
  const log = window.__probe.log;
  const push = log.push.bind(log);
  log.push = (...entries) => {
    for (const e of entries) {
      if (e.kind === 'ask' && ['watch', 'unwatch', 'seen'].includes(e.rec?.get)) window.__koviFrame({ type: e.rec.get, rec: e.rec });
      else if (e.kind === 'picture') window.__koviFrame({ type: 'answer', status: 200, tag: e.tag });
      else if (e.kind === 'answer' && e.rec && 'frame' in e.rec) window.__koviFrame({ type: 'answer', status: ['same', 'still'].includes(e.rec.frame) ? 304 : 404 });
      else if (e.kind === 'close') window.__koviFrame({ type: 'lost' });
    }
    return push(...entries);
  };
  window.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target.closest('[id]') : null;
    window.__probe.log.push({ kind: 'click', id: el ? el.id : '', x: e.clientX, y: e.clientY, now: performance.now() });
  }, true);
  if (refuseFull) {
    const refuse = function () { return Promise.reject(new TypeError('fullscreen is not allowed here')); };
    Element.prototype.requestFullscreen = refuse;
    if (Element.prototype.webkitRequestFullscreen) Element.prototype.webkitRequestFullscreen = refuse;
  }
}

// A fresh phone page with the viewer's probe, opened on the pairing address.
// The frames that reach the page are kept in `page.frameRequests`: in the
// secure session, where the laptop pushes them, each picture or still record
// with the watch it came under (`watch`) and a status as "/frame" would give
// it (200 a picture, 304 "same", 404 "none"), the watches in `page.watches`;
// on the plain path (`plain`, see Phone.newPage) each request with its
// address and its status. `page.maxFramesInFlight`: the most requests open,
// or pictures not yet said "seen", at once.
export async function openViewer(phone, token, { refuseFull = false, colorScheme = 'dark', viewport, scale, lang, plain, init } = {}) {
  const page = await phone.newPage({ colorScheme, viewport, scale, plain });
  // `init`: a script of the test's own, run before the page's.
  if (init) await phone.context.addInitScript(init);
  if (lang) await phone.context.addInitScript((l) => { try { localStorage.setItem('kovi-lang', l); } catch { /* none */ } }, lang);
  page.setDefaultTimeout(15000);  // a busy machine draws and answers slowly
  await phone.context.addInitScript(viewerProbe, refuseFull);
  page.frameRequests = [];
  // The most frame requests that were ever open at once, by the order of the
  // browser's own network events.
  page.maxFramesInFlight = 0;
  const open = new Map();
  page.on('request', (req) => {
    const u = new URL(req.url());
    if (u.pathname !== '/frame') return;
    const rec = { url: u.pathname + u.search, start: Date.now(), end: null, status: null };
    page.frameRequests.push(rec);
    open.set(req, rec);
    page.maxFramesInFlight = Math.max(page.maxFramesInFlight, open.size);
  });
  const done = async (req) => {
    const rec = open.get(req);
    if (!rec) return;
    open.delete(req);
    rec.end = Date.now();
    rec.status = (await req.response().catch(() => null))?.status() ?? null;
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  page.watches = [];
  let unseen = 0;
  await phone.context.exposeBinding('__koviFrame', (_source, ev) => {
    if (ev.type === 'watch') page.watches.push(ev.rec);
    else if (ev.type === 'seen') unseen = Math.max(0, unseen - 1);
    else if (ev.type === 'answer') {
      page.frameRequests.push({ watch: page.watches.at(-1) ?? null, end: Date.now(), status: ev.status, tag: ev.tag });
      if (ev.status === 200) unseen += 1;
      page.maxFramesInFlight = Math.max(page.maxFramesInFlight, unseen + open.size);
    } else if (ev.type === 'lost') unseen = 0;
  });
  await phone.open(`/?token=${encodeURIComponent(token)}`);
  return page;
}

// A finger's short tap (well under the page's tap limits) at a point of the
// viewport in CSS pixels. The events carry their own times, so that a browser
// slowed down by a busy machine still sees a short tap, not a long press.
export async function tap(phone, x, y, ms = 30) {
  const t0 = Date.now() / 1000;
  await phone.cdp.send('Input.dispatchTouchEvent', {
    type: 'touchStart', touchPoints: [{ x, y, id: 0, radiusX: 4, radiusY: 4, force: 1 }], timestamp: t0,
  });
  await sleep(ms);
  await phone.cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [], timestamp: t0 + ms / 1000 });
}

// The page's zoom guard drops a click that follows a touch end within 320 ms.
export const TAP_GAP_MS = 400;

// Taps the middle of an element after scrolling it to the middle of the
// screen, where no fixed bar covers it, once the page has stopped moving it
// (a late display list or toast shifts the cards). For an element named by
// id, waits until its click has arrived, and says what the finger hit if not.
export async function tapElement(phone, selector) {
  const locate = () => phone.page.evaluate((sel) => {
    const el = document.querySelector(sel);
    window.koviTest?.showTabOf?.(el);
    el.scrollIntoView({ block: 'center', behavior: 'instant' });
    const b = el.getBoundingClientRect();
    const x = b.left + b.width / 2, y = b.top + b.height / 2;
    const hit = document.elementFromPoint(x, y);
    return { x, y, hit: !!hit && (hit === el || el.contains(hit)) };
  }, selector);
  let p = await locate();
  for (let i = 0; i < 20; i++) {
    await sleep(100);
    const q = await locate();
    if (q.x === p.x && q.y === p.y) break;
    p = q;
  }
  if (!p.hit) throw new Error(`${selector} is covered where a finger would touch it`);
  const from = await phone.logLength();
  await tap(phone, p.x, p.y);
  if (selector.startsWith('#')) {
    const id = selector.slice(1);
    let clicks = [];
    await waitFor(async () => {
      clicks = (await phone.log(null, from)).filter((e) => e.kind === 'click');
      return clicks.some((e) => e.id === id);
    }, `the click on ${selector}`, 5000, 50).catch((e) => {
      throw new Error(`${e.message}: a tap at ${p.x},${p.y} gave clicks ${JSON.stringify(clicks)}`);
    });
  }
  await sleep(TAP_GAP_MS);
}

// The canvas: backing size, box on the screen, and the pixels at `points`
// ([x, y] in backing pixels).
export async function canvasState(page, points = []) {
  return page.evaluate((pts) => {
    const c = document.getElementById('screen');
    const b = c.getBoundingClientRect();
    const ctx = c.getContext('2d');
    return {
      width: c.width, height: c.height, hidden: c.hidden,
      box: { left: b.left, top: b.top, width: b.width, height: b.height },
      px: pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data)),
    };
  }, points);
}

// Waits until the canvas shows a picture of the aspect `w`:`h` with
// `expect` ([[x, y, rgb], ...], points on a `w`×`h` grid over the picture,
// whatever size the page asked for); returns the canvas state.
export async function waitForPicture(page, w, h, expect, ms = 15000) {
  let last = null;
  try {
    return await waitFor(async () => {
      const size = await page.evaluate(() => [document.getElementById('screen').width, document.getElementById('screen').height]);
      const [sx, sy] = [size[0] / w, size[1] / h];
      last = await canvasState(page, expect.map(([x, y]) => [Math.floor(x * sx), Math.floor(y * sy)]));
      const aspect = Math.abs(last.width / last.height - w / h) <= 0.01 * (w / h);
      return last.width === size[0] && aspect && expect.every(([, , rgb], i) => near(last.px[i], rgb)) && last;
    }, `a ${w}x${h} picture`, ms, 50);
  } catch (e) {
    throw new Error(`${e.message}; last: ${JSON.stringify(last)}`);
  }
}

// The "click_at" records the page has sent since log index `from`.
export async function clicksSent(phone, from = 0) {
  return (await phone.sent(from)).map((e) => e.rec).filter((r) => r && r.action === 'click_at');
}
