// The picture: zoom and pan, taps and drags on it, and touchpad mode in
// the full view.
import { $ } from './util.js';
import { send } from './channel.js';
import { canvas, wrap, monSel, inFull, placeFullBar, showFullBar, viewChanged } from './viewer.js';
import { touchpadOn, pressButton, releaseButton, dragTo, onHide } from './touchpad.js';
import { TAP_MS, TAP_TRAVEL, HOLD_MS } from './gestures.js';

const LONG_MS = 500;       // a still press on the picture this long: right click
const DOUBLE_MS = 320;     // two taps on the picture this close: a double click
const MAX_ZOOM = 4;
let zoom = 1;
let panX = 0;  // CSS px the zoomed canvas box is moved by, about its corner
let panY = 0;
let padMode = false;

const padModeOn = () => padMode && inFull();

// What the tests read of the view, and set to show it zoomed.
export const zoomState = () => ({ zoom, panX, panY });
export function setZoom(z) {
  zoom = z.zoom;
  panX = z.panX;
  panY = z.panY;
  applyZoom();
}

function applyZoom() {
  const w = canvas.offsetWidth;
  const h = canvas.offsetHeight;
  zoom = Math.min(MAX_ZOOM, Math.max(1, zoom));
  panX = Math.min(0, Math.max(w - w * zoom, panX));
  panY = Math.min(0, Math.max(h - h * zoom, panY));
  const zoomed = zoom > 1;
  canvas.style.transform = zoomed ? 'translate(' + panX + 'px,' + panY + 'px) scale(' + zoom + ')' : '';
  wrap.classList.toggle('zoomed', zoomed);
  const badge = $('zoomReset');
  badge.hidden = !zoomed;
  if (zoomed) badge.textContent = zoom.toFixed(1) + '× ⟲';
  viewChanged();
}

export function resetZoom() {
  zoom = 1;
  panX = 0;
  panY = 0;
  applyZoom();
}

// The fractions of the laptop display under a point of the viewport, or
// null off the picture. The canvas's on-screen box already holds the zoom
// and the pan; the picture lies letterboxed inside it.
function pictureFraction(clientX, clientY, clamp = false) {
  const r = canvas.getBoundingClientRect();
  if (!canvas.width || !canvas.height || !r.width || !r.height) return null;
  const scale = Math.min(r.width / canvas.width, r.height / canvas.height);
  const dw = canvas.width * scale;
  const dh = canvas.height * scale;
  const ox = r.left + (r.width - dw) / 2;
  const oy = r.top + (r.height - dh) / 2;
  let nx = (clientX - ox) / dw;
  let ny = (clientY - oy) / dh;
  if (clamp) {
    nx = Math.min(1, Math.max(0, nx));
    ny = Math.min(1, Math.max(0, ny));
  }
  if (!(nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1)) return null;
  return { nx, ny, mon: monSel.value };
}

// The canvas box's corner without its transform, in viewport pixels.
function canvasOrigin() {
  const w = wrap.getBoundingClientRect();
  return { x: w.left + canvas.offsetLeft, y: w.top + canvas.offsetTop };
}

const pic = new Map();  // pointers down on the picture
let picState = '';      // 'press', 'pan', 'drag', 'pinch' or '' (nothing more this touch)
let picDown = null;
let picTravel = 0;
let lastPicTap = null;
let pinch0 = null;

function pinchStart() {
  const [a, b] = Array.from(pic.values());
  const o = canvasOrigin();
  pinch0 = { d: Math.hypot(a.x - b.x, a.y - b.y) || 1, cx: (a.x + b.x) / 2 - o.x, cy: (a.y + b.y) / 2 - o.y, zoom, panX, panY };
}

function pinchMove() {
  const [a, b] = Array.from(pic.values());
  const o = canvasOrigin();
  const cx = (a.x + b.x) / 2 - o.x;
  const cy = (a.y + b.y) / 2 - o.y;
  // The picture's point under the fingers' middle at the start stays under it.
  const qx = (pinch0.cx - pinch0.panX) / pinch0.zoom;
  const qy = (pinch0.cy - pinch0.panY) / pinch0.zoom;
  zoom = Math.min(MAX_ZOOM, Math.max(1, pinch0.zoom * Math.hypot(a.x - b.x, a.y - b.y) / pinch0.d));
  panX = cx - qx * zoom;
  panY = cy - qy * zoom;
  applyZoom();
}

function endPicDrag() {
  releaseButton('left');
}

function onDown(e) {
  showFullBar();
  if (padModeOn()) return;
  try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
  pic.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (pic.size === 1) {
    picState = 'press';
    picDown = { x: e.clientX, y: e.clientY, ts: e.timeStamp };
    picTravel = 0;
  } else if (pic.size === 2) {
    if (picState === 'drag') endPicDrag();
    picState = 'pinch';
    pinchStart();
  }
}

function onMove(e) {
  const p = pic.get(e.pointerId);
  if (!p) return;
  const dx = e.clientX - p.x;
  const dy = e.clientY - p.y;
  p.x = e.clientX;
  p.y = e.clientY;
  if (picState === 'pinch') {
    if (pic.size >= 2) pinchMove();
    return;
  }
  if (picState === 'press') {
    picTravel += Math.hypot(dx, dy);
    if (picTravel < TAP_TRAVEL) return;
    // Zoomed, one finger always pans, however long it rested first: a drag
    // the person did not mean would move the laptop's windows.
    if (zoom > 1) {
      // From where the finger went down: the picture stays under it.
      picState = 'pan';
      panX += e.clientX - picDown.x;
      panY += e.clientY - picDown.y;
      applyZoom();
      return;
    } else {
      const from = pictureFraction(picDown.x, picDown.y);
      if (!from) {
        picState = '';
        return;
      }
      send('move_at', from, { quiet: true });
      pressButton('left');
      picState = 'drag';
    }
  }
  if (picState === 'pan') {
    panX += dx;
    panY += dy;
    applyZoom();
  } else if (picState === 'drag') {
    dragTo(pictureFraction(e.clientX, e.clientY, true));
  }
}

function picEnd(e) {
  if (!pic.delete(e.pointerId)) return;
  if (pic.size > 0) {
    // One finger left of a pinch pans on, never clicks.
    if (picState === 'pinch' && pic.size === 1) picState = zoom > 1 ? 'pan' : '';
    return;
  }
  const state = picState;
  picState = '';
  if (state === 'drag') {
    endPicDrag();
    return;
  }
  if (state !== 'press' || picTravel >= TAP_TRAVEL) return;
  const held = e.timeStamp - picDown.ts;
  const at = pictureFraction(picDown.x, picDown.y);
  if (!at) return;
  if (held < TAP_MS) {
    const prev = lastPicTap;
    if (prev && e.timeStamp - prev.ts < DOUBLE_MS && Math.hypot(picDown.x - prev.x, picDown.y - prev.y) < 24) {
      // The second click where the first was: a double click, not two spots.
      lastPicTap = null;
      send('click_at', prev.at);
      return;
    }
    lastPicTap = { ts: e.timeStamp, x: picDown.x, y: picDown.y, at };
    send('click_at', at);
  } else if (held >= LONG_MS) {
    send('move_at', at, { quiet: true });
    send('click', { button: 'right' });
  }
}

export function initPicture() {
  onHide(() => {
    if (picState === 'drag') {
      endPicDrag();
      picState = '';
    }
  });
  canvas.addEventListener('pointerdown', onDown);
  canvas.addEventListener('pointermove', onMove);
  canvas.addEventListener('pointerup', picEnd);
  canvas.addEventListener('pointercancel', picEnd);
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  // In the full view the picture can be a touchpad, for watching and
  // controlling at once.
  touchpadOn(canvas, { enabled: padModeOn });
  $('padMode').addEventListener('click', () => {
    padMode = !padMode;
    $('padMode').setAttribute('aria-pressed', padMode ? 'true' : 'false');
    showFullBar();
  });
  $('zoomReset').addEventListener('click', resetZoom);
  window.addEventListener('resize', () => { placeFullBar(); applyZoom(); });
}
