// What picture the viewer asks for: its size, the part of the display it
// shows and its quality, from what the viewer shows and how the link does.
// Pure (numbers in, numbers out), so Node runs it from tables.

export const CHOICES = ['auto', 'sharp', 'fast'];

// Auto's steps, best first: the share of the shown size asked for and the
// JPEG quality. The middle one is the fixed picture of old in the landscape
// full view (960 wide at quality 52, about 69 kB of a busy desktop); the
// best at the shown size there is about 300 kB, which a still screen sends
// once and a changing one would send 30 times a second.
export const STEPS = {
  sharp: { share: 1, quality: 70 },
  mid: { share: 0.5, quality: 52 },
  fast: { share: 0.35, quality: 40 },
};
// The explicit choices: Sharp asks for every shown pixel, finer still than
// Auto's best; Fast for an eighth of them, coarser.
const CHOSEN = {
  sharp: { share: 1, quality: 85 },
  fast: { share: 0.35, quality: 40 },
};

// Auto steps down when the link's lag (the worse of the round trip and the
// picture's age, p50 in ms) passes `down`, and back up only below `up`, so
// that a lag near a bound does not flip the size (each new size is a new
// capture). While the screen keeps changing (see `motionAfter`: a blinking
// cursor, a clock, a scroll) it takes the middle step at best, since each
// change is a new picture of that size; while pictures come often
// (`BUSY_RATE` a second: a video) the bounds are lower too, since the
// pictures are then what loads the link. Once the screen is still it is
// sharp again: one sharp picture is all it then sends.
const BOUNDS = {
  mid: { down: 120, up: 70 },   // sharp <-> mid
  fast: { down: 250, up: 150 }, // mid <-> fast
};
const BUSY_RATE = 15;
const BUSY_SHARE = 0.6;
const ORDER = ['sharp', 'mid', 'fast'];

// Two changes of the screen this close count as a changing screen, which
// is still again once none came for as long. Above the 1 s of a ticking
// clock with room for a busy laptop's late pushes, so that a clock does
// not earn a sharp picture a tick.
export const CALM_MS = 1500;

// Whether the screen keeps changing, from the pictures drawn: `state` (null
// at first) and one drawn picture {t (ms), key (its size and region)} give
// the next state. A picture of another size or region than the last one
// answers a new ask (the sharp one a still screen gets, a zoom) and says
// nothing of the screen, so that stepping up does not itself count as a
// change; one of the same is a change. A single change after a still spell
// (a click, a key) keeps the step: the sharp picture of it is already there.
export function motionAfter(state, pic) {
  if (!state || state.key !== pic.key) return { key: pic.key, last: state ? state.last : null, busy: !!state?.busy && isChanging(state, pic.t) };
  const busy = state.last !== null && pic.t - state.last < CALM_MS;
  return { key: pic.key, last: pic.t, busy };
}

// True while the screen counts as changing at time `t`.
export function isChanging(state, t) {
  return !!state && state.busy && t - state.last < CALM_MS;
}

// Sizes in steps of this many pixels, so a box a pixel wider asks for the
// same picture (the laptop keeps frames by what was asked).
const SIZE_STEP = 16;
// Crops snap outward to this grid of display pixels, for the same reason.
const CROP_STEP = 8;

// CSS px per display pixel in the box. A box within 2% of the display's
// shape is the picture's own (the card sizes it from the last picture, and
// before the first from the markup's 854x480): its width rules, so that a
// rounded height does not ask for a picture a step smaller.
function shownScale(box, display) {
  const sw = box.w / display.w, sh = box.h / display.h;
  return sh < sw && sh * 1.02 >= sw ? sw : Math.min(sw, sh);
}

// The device pixels a display of `display` {w, h} shows in when letterboxed
// in a box of `box` {w, h} CSS pixels at `dpr`, never more than the display
// has: {width, height}. `display` null: the box's own width.
export function askedSize(box, dpr, display) {
  const d = Math.max(1, Number(dpr) || 1);
  if (!display || !(display.w > 0) || !(display.h > 0)) {
    const width = Math.max(SIZE_STEP, Math.round(box.w * d));
    return { width, height: Math.round(box.h * d) };
  }
  const width = Math.min(display.w, Math.round(display.w * shownScale(box, display) * d));
  return { width, height: Math.round(width * display.h / display.w) };
}

// Auto's step for `link` {rttMs, ageMs, rate, changing} (any may be null:
// not measured; `changing`: see isChanging) from the step `level` it was at.
export function autoLevel(level, link) {
  const at = Math.max(0, ORDER.indexOf(level));
  const lags = [link?.rttMs, link?.ageMs].filter((v) => Number.isFinite(v));
  const rate = Number.isFinite(link?.rate) ? link.rate : null;
  const changing = link?.changing === true;
  if (!lags.length && rate === null && !changing) return ORDER[at];
  const lag = lags.length ? Math.max(...lags) : 0;
  const busy = rate !== null && rate >= BUSY_RATE;
  const f = busy ? BUSY_SHARE : 1;
  // Down as far as the lag says, at once; up one step at a time.
  let next = at;
  if (lag > BOUNDS.fast.down * f) next = 2;
  else if (at === 2) next = lag < BOUNDS.fast.up * f ? 1 : 2;
  else if (busy || changing || lag > BOUNDS.mid.down * f) next = 1;
  else if (at === 1 && lag < BOUNDS.mid.up) next = 0;
  return ORDER[next];
}

// The part of the display seen through a box zoomed by `zoom` about its
// corner and moved by `pan` CSS px ({x, y}), snapped outward to the grid:
// {x, y, w, h} in display pixels, or null when all of it is seen.
export function visibleCrop(box, display, zoom, pan) {
  if (!display || !(zoom > 1)) return null;
  const s = Math.min(box.w / display.w, box.h / display.h);
  const ox = (box.w - display.w * s) / 2;
  const oy = (box.h - display.h * s) / 2;
  const toDisplay = (v, o, p) => ((v - p) / zoom - o) / s;
  const snapDown = (v, max) => Math.min(max, Math.max(0, Math.floor(v / CROP_STEP) * CROP_STEP));
  const snapUp = (v, max) => Math.min(max, Math.max(0, Math.ceil(v / CROP_STEP) * CROP_STEP));
  const x0 = snapDown(toDisplay(0, ox, pan.x), display.w);
  const x1 = snapUp(toDisplay(box.w, ox, pan.x), display.w);
  const y0 = snapDown(toDisplay(0, oy, pan.y), display.h);
  const y1 = snapUp(toDisplay(box.h, oy, pan.y), display.h);
  if (x1 <= x0 || y1 <= y0) return null;
  if (x0 === 0 && y0 === 0 && x1 === display.w && y1 === display.h) return null;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// The picture to ask for. `v`: box {w, h} (CSS px, untransformed), dpr,
// zoom, pan {x, y}, display {w, h} or null, choice ('auto', 'sharp',
// 'fast'), link (see autoLevel), level (Auto's last step). Gives {width,
// quality, crop (null: the whole display), level}.
export function pictureAsk(v) {
  const choice = CHOICES.includes(v.choice) ? v.choice : 'auto';
  const level = choice === 'auto' ? autoLevel(v.level, v.link) : (ORDER.includes(v.level) ? v.level : 'sharp');
  const step = choice === 'auto' ? STEPS[level] : CHOSEN[choice];
  const crop = visibleCrop(v.box, v.display, v.zoom, v.pan || { x: 0, y: 0 });
  let width;
  if (crop) {
    // The crop fills the box's zoomed picture: its device pixels, at most
    // the crop's own.
    const s = shownScale(v.box, v.display) * v.zoom * Math.max(1, Number(v.dpr) || 1);
    width = Math.min(crop.w, Math.round(crop.w * s));
  } else {
    width = askedSize(v.box, v.dpr, v.display).width;
  }
  const max = crop ? crop.w : (v.display ? v.display.w : Infinity);
  const want = width * step.share;
  width = want >= max - SIZE_STEP / 2 ? max : Math.max(SIZE_STEP, Math.round(want / SIZE_STEP) * SIZE_STEP);
  width = Math.min(max, width);
  return { width, quality: step.quality, crop, level };
}

// What a picture shows, from its JPEG comment "x,y,w,h/W,H": the crop
// {x, y, w, h} of a display of W x H. Null without one (the stand-by
// picture) or with one that does not fit.
export function regionOf(bytes) {
  const b = bytes;
  if (!b || b.length < 4 || b[0] !== 0xFF || b[1] !== 0xD8) return null;
  for (let i = 2; i + 4 <= b.length && b[i] === 0xFF;) {
    const marker = b[i + 1];
    const len = (b[i + 2] << 8) | b[i + 3];
    if (marker === 0xDA || len < 2) return null;
    if (marker === 0xFE) {
      const text = String.fromCharCode(...b.subarray(i + 4, Math.min(b.length, i + 2 + len, i + 4 + 64)));
      const m = /^(\d{1,6}),(\d{1,6}),(\d{1,6}),(\d{1,6})\/(\d{1,6}),(\d{1,6})$/.exec(text);
      if (!m) return null;
      const [x, y, w, h, W, H] = m.slice(1).map(Number);
      if (!(w > 0 && h > 0 && x + w <= W && y + h <= H)) return null;
      return { x, y, w, h, W, H };
    }
    i += 2 + len;
  }
  return null;
}
