// The screen viewer: the frame pump, drawing, the stale mark, the full view
// and its controls, and the display list.
import { $, enc, sleep } from './util.js';
import { t, fill } from './i18n.js';
import { token } from './token.js';
import { toast } from './status.js';
import { secure, ask, on } from './channel.js';
import { initVideo, startVideo, stopVideo, videoUp } from './video.js';

export let canvas = null;
export let wrap = null;
export let monSel = null;
let ctx = null;
let fpsInfo = null;
let fullBar = null;
const FRAME_W = 960;
const FRAME_Q = 52;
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

export const isOn = () => screenOn;

function fitCanvas(w, h) {
  // Resizing clears and reallocates the canvas, so only on a change of size.
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
    placeFullBar();
  }
}

async function drawBlob(blob) {
  if (typeof createImageBitmap === 'function') {
    try {
      const bmp = await createImageBitmap(blob);
      fitCanvas(bmp.width, bmp.height);
      ctx.drawImage(bmp, 0, 0);
      if (bmp.close) bmp.close();
      return;
    } catch (e) { /* fall back to an image element */ }
  }
  await new Promise((resolve, reject) => {
    const url = URL.createObjectURL(blob);
    const img = new Image();
    img.onload = () => {
      fitCanvas(img.naturalWidth, img.naturalHeight);
      ctx.drawImage(img, 0, 0);
      URL.revokeObjectURL(url);
      resolve();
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
  if (secure && screenOn) ask({ get: 'watch', mon: monSel.value, w: FRAME_W, q: FRAME_Q, have: frameTag });
}

async function onPicture(pic) {
  try {
    if (!screenOn || videoUp()) return;
    const seq = streamSeq;
    await drawBlob(new Blob([pic.jpeg], { type: 'image/jpeg' }));
    if (seq !== streamSeq) return;
    frameTag = pic.tag;
    newPicture();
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
  if (ask({ get: 'frame', mon: monSel.value, w: FRAME_W, q: FRAME_Q, have: frameTag })) ageAskedAt = performance.now();
}

async function plainFrame(seq) {
  const r = await fetch('/frame?token=' + enc(token) + '&mon=' + enc(monSel.value) +
    '&w=' + FRAME_W + '&q=' + FRAME_Q + '&t=' + Date.now(),
    { cache: 'no-store', headers: frameTag ? { 'If-None-Match': frameTag } : {} });
  if (r.status === 304) {
    await r.arrayBuffer();  // ends the exchange before the next one starts
    if (seq === streamSeq) confirmPicture();
    return;
  }
  if (!r.ok) throw new Error('frame refused: ' + r.status);
  const tag = r.headers.get('ETag') || '';
  await drawBlob(await r.blob());
  if (seq === streamSeq) {
    frameTag = tag;
    newPicture();
  }
}

function newPicture() {
  framesShown++;
  confirmPicture();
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
  armStale();
  canvas.hidden = false;
  fpsInfo.hidden = false;
  toast(t('screenOn'));
  clearInterval(fpsTimer);
  fpsTimer = setInterval(() => {
    fpsInfo.textContent = rateLine();
    framesShown = 0;
  }, 1000);
  if (secure) watch();
  else pump(streamSeq);
  startVideo(monSel.value, ...videoSize());
}

// The video's size: the viewer's, in device pixels (the laptop keeps it
// within the display's); the height bounds it only in the full view.
function videoSize() {
  const r = wrap.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  return [r.width * dpr, inFull() ? r.height * dpr : 0];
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
export function initViewer(hooks) {
  resetZoom = hooks.resetZoom;
  pictureAge = hooks.pictureAge;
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
