// The screen viewer: the frame pump, drawing, the stale mark, the full view
// and its controls, and the display list.
import { $, enc, sleep } from './util.js';
import { t, fill } from './i18n.js';
import { token } from './token.js';
import { toast } from './status.js';
import { secure, ask, on } from './channel.js';
import { pictureAsk, askedSize, regionOf, CHOICES, CALM_MS, motionAfter, isChanging } from './picture_size.js';
import { initVideo, startVideo, stopVideo, videoUp } from './video.js';

export let canvas = null;
export let wrap = null;
export let monSel = null;
let ctx = null;
let fpsInfo = null;
let fullBar = null;
const FRAME_GAP = 1000 / 60;
// A picture nothing has confirmed for this long is greyed: it may be old.
const STALE_MS = 2000;
let screenOn = false;
let streamSeq = 0;
// New pictures drawn since the last rate tick: a still screen reads 0, and
// is said to be live by the picture's age.
let framesShown = 0;
// When the picture was last known to be the laptop's screen (drawn, or
// confirmed unchanged), on the monotonic clock.
let confirmedAt = 0;
// In the session, when the badge asked how fresh the picture is; its
// question's answer ("same", or a picture) tells.
let ageAskedAt = 0;
let fpsTimer = 0;
let staleTimer = 0;
// The tag of the picture on the canvas: the laptop answers 304 while it
// has not changed, and the picture stays.
let frameTag = '';
let lastMonitors = null;
let wrapHomeParent = null;
let wrapHomeNext = null;
let barTimer = 0;
// What the picture's zoom does when the view changes, and who hears of a
// picture's age (its request to its drawing): set by initViewer.
let resetZoom = () => {};
let pictureAge = () => {};
let zoomState = () => ({ zoom: 1, panX: 0, panY: 0 });
let linkFigures = () => ({ rttMs: null, ageMs: null });
// The picture asked for ({width, quality, crop}), Auto's step, the choice
// ("kovi-picture") and the menu; the display the canvas holds ({mon, w, h},
// from the pictures' own regions); new pictures of the last second.
let asked = null;
let level = 'sharp';
let choice = 'auto';
let picSel = null;
let shownDisplay = null;
let lastRate = null;
let viewTimer = 0;
// Whether the screen keeps changing (picture_size.js), and the timer that
// asks anew once it is still.
let motion = null;
let calmTimer = 0;
// A canvas larger than this is refused by some phones' browsers.
const MAX_CANVAS_PX = 16777216;

export const isOn = () => screenOn;

function fitCanvas(w, h) {
  // Resizing clears and reallocates the canvas, so only on a change of size.
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
    placeFullBar();
  }
}

// Resized for a picture of another scale, the canvas keeps what it showed
// of the same display, scaled, until the new picture covers it.
function resizeKeeping(w, h, keep) {
  if (canvas.width === w && canvas.height === h) return;
  let old = null;
  if (keep && canvas.width && canvas.height) {
    old = document.createElement('canvas');
    old.width = canvas.width;
    old.height = canvas.height;
    old.getContext('2d').drawImage(canvas, 0, 0);
  }
  fitCanvas(w, h);
  if (old) ctx.drawImage(old, 0, 0, w, h);
}

// The canvas holds the whole display at the scale of the newest picture, so
// a crop lands where it lies and a tap maps as on a whole picture.
function place(src, width, height, region) {
  if (!region) {
    fitCanvas(width, height);
    ctx.drawImage(src, 0, 0);
    return;
  }
  const k = Math.min(width / region.w, Math.sqrt(MAX_CANVAS_PX / (region.W * region.H)));
  const w = Math.max(1, Math.round(region.W * k));
  const h = Math.max(1, Math.round(region.H * k));
  const same = !!shownDisplay && shownDisplay.mon === monSel.value && shownDisplay.w === region.W && shownDisplay.h === region.H;
  resizeKeeping(w, h, same);
  shownDisplay = { mon: monSel.value, w: region.W, h: region.H };
  ctx.drawImage(src, region.x * w / region.W, region.y * h / region.H, region.w * w / region.W, region.h * h / region.H);
}

// Draws a picture; gives what it was: its size and region.
async function drawPicture(bytes) {
  const region = regionOf(bytes);
  const key = (w, h) => w + 'x' + h + (region ? ' ' + cropText(region) : '');
  const blob = new Blob([bytes], { type: 'image/jpeg' });
  if (typeof createImageBitmap === 'function') {
    try {
      const bmp = await createImageBitmap(blob);
      place(bmp, bmp.width, bmp.height, region);
      if (bmp.close) bmp.close();
      return key(bmp.width, bmp.height);
    } catch (e) { /* fall back to an image element */ }
  }
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(blob);
    const img = new Image();
    img.onload = () => {
      place(img, img.naturalWidth, img.naturalHeight, region);
      URL.revokeObjectURL(url);
      resolve(key(img.naturalWidth, img.naturalHeight));
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('frame not decodable'));
    };
    img.src = url;
  });
}

// The plain path asks for one picture after another.
async function pump(seq) {
  while (screenOn && seq === streamSeq) {
    const t0 = performance.now();
    try {
      await plainFrame(seq);
      if (seq === streamSeq) pictureAge(performance.now() - t0);
    } catch (e) {
      await sleep(350);
    }
    const remaining = FRAME_GAP - (performance.now() - t0);
    if (remaining > 0) await sleep(remaining);
  }
}

// In the session the laptop pushes: the page says once what it watches,
// and gets a picture when the screen changes (the next one only after this
// one is drawn and said "seen"), else a still record once a second.
function watch() {
  if (!(secure && screenOn)) return;
  asked = currentAsk();
  ask(pictureQuestion('watch'));
}

// The display's size as the pictures name it, else as the list says.
function displaySize() {
  const mon = monSel.value;
  if (shownDisplay && shownDisplay.mon === mon) return { w: shownDisplay.w, h: shownDisplay.h };
  const list = lastMonitors || [];
  if (mon === 'all' && list.length) {
    const x0 = Math.min(...list.map((m) => m.left)), y0 = Math.min(...list.map((m) => m.top));
    const x1 = Math.max(...list.map((m) => m.left + m.width)), y1 = Math.max(...list.map((m) => m.top + m.height));
    return { w: x1 - x0, h: y1 - y0 };
  }
  const m = list.find((d) => String(d.id) === mon) || (mon === 'primary' ? list.find((d) => d.primary) : null);
  return m ? { w: m.width, h: m.height } : null;
}

function currentAsk() {
  const z = zoomState();
  // The used size, fractions and all (offsetWidth rounds, which letterboxes
  // a 184.5-px box by a pixel); the zoom's transform leaves it alone.
  const cs = getComputedStyle(canvas);
  const box = { w: parseFloat(cs.width) || 0, h: parseFloat(cs.height) || 0 };
  // Out of sight (another group of cards shows): the ask it had, or the
  // old fixed picture, rather than one the size of nothing.
  if (!(box.w > 0 && box.h > 0)) return asked || { width: 960, quality: 52, crop: null, level };
  const a = pictureAsk({
    box, dpr: window.devicePixelRatio || 1,
    zoom: z.zoom, pan: { x: z.panX, y: z.panY }, display: displaySize(), choice,
    link: Object.assign({ rate: lastRate, changing: isChanging(motion, performance.now()) }, linkFigures()), level,
  });
  level = a.level;
  return a;
}

const cropText = (c) => c.x + ',' + c.y + ',' + c.w + ',' + c.h;

function pictureQuestion(get) {
  const q = { get, mon: monSel.value, w: asked.width, q: asked.quality };
  if (asked.crop) q.crop = cropText(asked.crop);
  q.have = frameTag;
  return q;
}

const sameAsk = (a, b) => !!a && !!b && a.width === b.width && a.quality === b.quality &&
  (a.crop ? !!b.crop && cropText(a.crop) === cropText(b.crop) : !b.crop);

// The view or the link changed: a new watch when it asks for another
// picture (the plain path asks anew with each request).
function refreshAsk() {
  // While the video is up a new watch would start the pictures again.
  if (!screenOn || videoUp()) return;
  const a = currentAsk();
  if (sameAsk(a, asked)) return;
  asked = a;
  if (secure) ask(pictureQuestion('watch'));
}

// Zoom, pan and the box's size: asked for once the fingers rest a moment,
// not at every step of a pinch.
export function viewChanged() {
  clearTimeout(viewTimer);
  viewTimer = setTimeout(refreshAsk, 150);
}

// What the tests read of the pictures asked for.
export const pictureState = () => ({ choice, level, asked });

async function onPicture(pic) {
  try {
    if (!screenOn || videoUp()) return;
    const seq = streamSeq;
    const shown = await drawPicture(pic.jpeg);
    if (seq !== streamSeq) return;
    frameTag = pic.tag;
    newPicture(shown);
    answerAge();
  } catch (e) {
    /* the next change brings another */
  } finally {
    ask({ get: 'seen' });
  }
}

// `asked`: the answer to the badge's question, which alone tells the age.
function onStill(asked) {
  if (!screenOn) return;
  confirmPicture();
  if (asked) answerAge();
}

function answerAge() {
  if (!ageAskedAt) return;
  pictureAge(performance.now() - ageAskedAt);
  ageAskedAt = 0;
}

// The badge's picture age in the session: a question about the picture
// shown, answered "same" (or with a newer picture) behind whatever the
// laptop was sending.
export function askAge() {
  if (!(secure && screenOn) || ageAskedAt || videoUp()) return;
  if (!asked) asked = currentAsk();
  if (ask(pictureQuestion('frame'))) ageAskedAt = performance.now();
}

async function plainFrame(seq) {
  asked = currentAsk();
  const crop = asked.crop ? '&crop=' + enc(cropText(asked.crop)) : '';
  const r = await fetch('/frame?token=' + enc(token) + '&mon=' + enc(monSel.value) +
    '&w=' + asked.width + '&q=' + asked.quality + crop + '&t=' + Date.now(),
    { cache: 'no-store', headers: frameTag ? { 'If-None-Match': frameTag } : {} });
  if (r.status === 304) {
    await r.arrayBuffer();  // ends the exchange before the next one starts
    if (seq === streamSeq) confirmPicture();
    return;
  }
  if (!r.ok) throw new Error('frame refused: ' + r.status);
  const tag = r.headers.get('ETag') || '';
  const shown = await drawPicture(new Uint8Array(await r.arrayBuffer()));
  if (seq === streamSeq) {
    frameTag = tag;
    newPicture(shown);
  }
}

function newPicture(shown) {
  framesShown++;
  confirmPicture();
  noteMotion(shown);
}

// Auto takes the middle step as soon as the screen keeps changing, and asks
// for its best once it has been still for CALM_MS.
function noteMotion(shown) {
  const t = performance.now();
  const was = isChanging(motion, t);
  motion = motionAfter(motion, { t, key: shown });
  if (!isChanging(motion, t)) return;
  clearTimeout(calmTimer);
  calmTimer = setTimeout(() => { if (choice === 'auto') refreshAsk(); }, CALM_MS + 20);
  if (!was && choice === 'auto') refreshAsk();
}

function confirmPicture() {
  confirmedAt = performance.now();
  wrap.classList.remove('stale');
  armStale();
}

// "live" while the picture is confirmed within the stale mark's time,
// else how old it may be, in whole seconds.
function rateLine() {
  const age = confirmedAt ? performance.now() - confirmedAt : Infinity;
  const ageText = age < STALE_MS ? t('pictureLive')
    : Number.isFinite(age) ? fill(t('pictureOld'), { s: Math.floor(age / 1000) }) : t('pictureNone');
  return fill(t('fpsText'), { n: framesShown, age: ageText });
}

function armStale() {
  clearTimeout(staleTimer);
  staleTimer = setTimeout(() => { if (screenOn) wrap.classList.add('stale'); }, STALE_MS);
}

export function startScreen() {
  streamSeq++;
  screenOn = true;
  framesShown = 0;
  frameTag = '';
  confirmedAt = 0;
  ageAskedAt = 0;
  asked = null;
  lastRate = null;
  motion = null;
  clearTimeout(calmTimer);
  armStale();
  canvas.hidden = false;
  fpsInfo.hidden = false;
  toast(t('screenOn'));
  clearInterval(fpsTimer);
  fpsTimer = setInterval(() => {
    fpsInfo.textContent = rateLine();
    lastRate = framesShown;
    framesShown = 0;
    if (choice === 'auto') refreshAsk();
  }, 1000);
  if (secure) watch();
  else pump(streamSeq);
  startVideo(monSel.value, ...videoSize());
}

// The video's size: what the pictures ask for at zoom 1, so that both show
// the same pixels. In the card the picture's height follows its width
// (the canvas may still hold another picture's shape).
function videoSize() {
  const d = displaySize();
  const cs = getComputedStyle(canvas);
  const box = { w: parseFloat(cs.width) || wrap.getBoundingClientRect().width, h: parseFloat(cs.height) || 0 };
  if (!inFull()) box.h = d ? box.w * d.h / d.w : 0;
  const s = askedSize(box, window.devicePixelRatio || 1, d);
  return [s.width, d || inFull() ? s.height : 0];
}

function stopScreen() {
  streamSeq++;
  if (screenOn && secure) ask({ get: 'unwatch' });
  screenOn = false;
  stopVideo();
  canvas.hidden = true;
  fpsInfo.hidden = true;
  clearInterval(fpsTimer);
  fpsTimer = 0;
  clearTimeout(staleTimer);
  clearTimeout(calmTimer);
  wrap.classList.remove('stale');
  toast(t('screenOff'));
}

function wrapToTop() {
  if (wrap.parentNode !== document.body) document.body.appendChild(wrap);
}

function wrapBack() {
  if (wrap.parentNode === document.body) wrapHomeParent.insertBefore(wrap, wrapHomeNext);
}

function fullscreenElement() {
  return document.fullscreenElement || document.webkitFullscreenElement || null;
}

export const inFull = () => !!fullscreenElement() || wrap.classList.contains('pseudo');

function lockLandscape() {
  try {
    const p = screen.orientation && screen.orientation.lock && screen.orientation.lock('landscape');
    if (p && p.catch) p.catch(() => {});
  } catch (e) { /* no orientation lock here */ }
}

async function goFull() {
  if (!screenOn) startScreen();
  wrapToTop();
  const request = wrap.requestFullscreen || wrap.webkitRequestFullscreen;
  if (request) {
    try {
      await request.call(wrap);
      if (fullscreenElement()) {
        lockLandscape();
        resetZoom();
        placeFullBar();
        return;
      }
    } catch (e) { /* refused: the pseudo view below */ }
  }
  wrap.classList.add('pseudo');
  document.body.style.overflow = 'hidden';
  lockLandscape();
  resetZoom();
  placeFullBar();
  toast(t('fullToast'));
}

function exitFull() {
  if (fullscreenElement()) {
    try {
      const p = (document.exitFullscreen || document.webkitExitFullscreen).call(document);
      if (p && p.catch) p.catch(() => {});
    } catch (e) { /* already left */ }
  }
  wrap.classList.remove('pseudo');
  document.body.style.overflow = '';
  wrapBack();
  resetZoom();
}

function onFullscreenChange() {
  if (!fullscreenElement() && !wrap.classList.contains('pseudo')) wrapBack();
  resetZoom();
  placeFullBar();
}

export function renderMonitors() {
  if (!lastMonitors) return;
  const keep = monSel.value;
  monSel.textContent = '';
  let primaryId = null;
  for (const m of lastMonitors) {
    const opt = document.createElement('option');
    opt.value = String(m.id);
    opt.textContent = (m.primary ? t('mainMonitor') : 'Monitor ' + m.id) + ' — ' + m.width + '×' + m.height;
    if (m.primary) {
      opt.selected = true;
      if (primaryId === null) primaryId = opt.value;
    }
    monSel.appendChild(opt);
  }
  if (lastMonitors.length > 1) {
    const all = document.createElement('option');
    all.value = 'all';
    all.textContent = t('allScreens');
    monSel.appendChild(all);
  }
  if (keep && Array.from(monSel.options).some((o) => o.value === keep)) monSel.value = keep;
  else if (primaryId !== null) monSel.value = primaryId;
}

export function setMonitors(list) {
  lastMonitors = Array.isArray(list) ? list : [];
  renderMonitors();
}

// The full view's controls sit in a letterbox bar when one is wide enough,
// covering nothing of the picture; else over its corner, faded out until
// the screen is touched.
export function placeFullBar() {
  if (!inFull()) return;
  const vw = wrap.clientWidth;
  const vh = wrap.clientHeight;
  const cw = canvas.width || 1;
  const ch = canvas.height || 1;
  const scale = Math.min(vw / cw, vh / ch);
  const barW = (vw - cw * scale) / 2;
  const barH = (vh - ch * scale) / 2;
  let place = barH >= 72 ? 'below' : barW >= 72 ? 'side' : 'over';
  fullBar.className = place;
  fullBar.style.setProperty('--bar-w', Math.floor(barW - 12) + 'px');
  // A side bar too narrow for a label (a 16:9 laptop in an 844-px landscape
  // leaves 63 px) would cut it at the screen's edge: over the corner instead.
  if (place === 'side' && Array.from(fullBar.children).some((b) => b.scrollWidth > b.clientWidth)) {
    place = 'over';
    fullBar.className = place;
  }
  if (place === 'over') armBarFade();
}

function armBarFade() {
  clearTimeout(barTimer);
  barTimer = setTimeout(() => { if (fullBar.classList.contains('over')) fullBar.classList.add('faded'); }, 2500);
}

export function showFullBar() {
  if (!inFull()) return;
  fullBar.classList.remove('faded');
  if (fullBar.classList.contains('over')) armBarFade();
}

// `hooks.resetZoom`: the picture back to whole; `hooks.pictureAge(ms)`: one
// picture's age.
// `hooks.zoomState()`: the picture's {zoom, panX, panY}; `hooks.linkFigures()`:
// the link's {rttMs, ageMs}.
export function initViewer(hooks) {
  resetZoom = hooks.resetZoom;
  pictureAge = hooks.pictureAge;
  zoomState = hooks.zoomState;
  linkFigures = hooks.linkFigures;
  canvas = $('screen');
  ctx = canvas.getContext('2d', { alpha: false });
  wrap = $('screenWrap');
  monSel = $('monSel');
  fpsInfo = $('fpsInfo');
  fullBar = $('fullBar');
  wrapHomeParent = wrap.parentNode;
  wrapHomeNext = wrap.nextSibling;
  document.addEventListener('fullscreenchange', onFullscreenChange);
  document.addEventListener('webkitfullscreenchange', onFullscreenChange);
  $('screenOn').addEventListener('click', startScreen);
  $('screenOff').addEventListener('click', stopScreen);
  $('screenFull').addEventListener('click', goFull);
  $('exitFull').addEventListener('click', exitFull);
  monSel.addEventListener('change', () => { if (screenOn) startScreen(); });
  picSel = $('picSel');
  try { choice = localStorage.getItem('kovi-picture') || 'auto'; } catch (e) { /* no storage */ }
  if (!CHOICES.includes(choice)) choice = 'auto';
  picSel.value = choice;
  picSel.addEventListener('change', () => {
    choice = CHOICES.includes(picSel.value) ? picSel.value : 'auto';
    try { localStorage.setItem('kovi-picture', choice); } catch (e) { /* kept for this visit */ }
    refreshAsk();
  });
  // While the video is up the pictures rest; they come back with it down.
  initVideo({
    up: () => ask({ get: 'unwatch' }),
    down: () => {
      frameTag = '';
      watch();
    },
    frame: newPicture,
    alive: confirmPicture,
    age: (ms) => pictureAge(ms),
    size: videoSize,
    on: isOn,
  });
  on('picture', onPicture);
  on('still', () => onStill(false));
  on('same', () => onStill(true));
  // A new session knows nothing of the last one's watch.
  on('open', watch);
  // In the session the list is asked for as it opens.
  if (!secure) {
    fetch('/monitors?token=' + enc(token))
      .then((r) => r.json())
      .then((j) => setMonitors(j && j.monitors))
      .catch(() => {});
  }
}
