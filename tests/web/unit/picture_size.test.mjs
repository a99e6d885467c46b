// The viewer's ask from what it shows and how the link does: tables of
// boxes, zooms, pans, displays, choices and link figures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { askedSize, autoLevel, visibleCrop, pictureAsk, regionOf, motionAfter, isChanging } from '../../../web/src/picture_size.js';

const FHD = { w: 1920, h: 1080 };
// A 390x844 phone at 3x: a card's box and the full views.
const CARD = { w: 358, h: 201.375 };
const PORTRAIT_FULL = { w: 390, h: 844 };
const LANDSCAPE_FULL = { w: 844, h: 390 };

test('the shown size: the box times the pixel ratio, letterboxed, at most the display', () => {
  const cases = [
    { box: CARD, dpr: 3, display: FHD, want: { width: 1074, height: 604 } },
    { box: PORTRAIT_FULL, dpr: 3, display: FHD, want: { width: 1170, height: 658 } },
    // 844 x 3 = 2532 device pixels over a 1920 display: the display's own.
    { box: LANDSCAPE_FULL, dpr: 3, display: FHD, want: { width: 1920, height: 1080 } },
    // Letterboxed by the height: 390 px tall shows 693 px of 16:9 width.
    { box: LANDSCAPE_FULL, dpr: 1, display: FHD, want: { width: 693, height: 390 } },
    { box: { w: 358, h: 286.4 }, dpr: 2, display: { w: 1280, h: 1024 }, want: { width: 716, height: 573 } },
    // No display known yet: the box's own width.
    { box: CARD, dpr: 3, display: null, want: { width: 1074, height: 604 } },
    { box: CARD, dpr: 0, display: FHD, want: { width: 358, height: 201 } },
    // The card before its first picture, at the markup's 854x480: its width.
    { box: { w: 328, h: 184.36 }, dpr: 3, display: FHD, want: { width: 984, height: 554 } },
  ];
  for (const c of cases) assert.deepEqual(askedSize(c.box, c.dpr, c.display), c.want, JSON.stringify(c));
});

test('zoomed, the crop is the part of the display seen, snapped outward to 8 pixels', () => {
  const cases = [
    { name: '1x', box: PORTRAIT_FULL, zoom: 1, pan: { x: 0, y: 0 }, want: null },
    // The card at 2.5x from its corner: 1920/2.5 = 768 by 432.
    { name: 'card corner', box: CARD, zoom: 2.5, pan: { x: 0, y: 0 }, want: { x: 0, y: 0, w: 768, h: 432 } },
    // Centred: the pan that keeps the middle in the middle.
    { name: 'card middle', box: CARD, zoom: 2.5, pan: { x: -358 * 0.75, y: -201.375 * 0.75 }, want: { x: 576, y: 320, w: 768, h: 440 } },
    { name: 'card far corner', box: CARD, zoom: 4, pan: { x: -358 * 3, y: -201.375 * 3 }, want: { x: 1440, y: 808, w: 480, h: 272 } },
    // Portrait full view: the picture is letterboxed (219.4 px tall in 844),
    // so at 2.5x the bars still show above and below: all of the height.
    { name: 'portrait full 2.5x', box: PORTRAIT_FULL, zoom: 2.5, pan: { x: -390 * 0.75, y: -844 * 0.75 }, want: { x: 576, y: 0, w: 768, h: 1080 } },
    // Landscape full view, bars at the sides: the width is all seen at 1.2x.
    { name: 'landscape 1.2x', box: LANDSCAPE_FULL, zoom: 1.2, pan: { x: -844 * 0.1, y: -390 * 0.1 }, want: { x: 0, y: 88, w: 1920, h: 904 } },
    { name: 'no display', box: CARD, zoom: 2, pan: { x: 0, y: 0 }, display: null, want: null },
  ];
  for (const c of cases) {
    assert.deepEqual(visibleCrop(c.box, 'display' in c ? c.display : FHD, c.zoom, c.pan), c.want, c.name);
  }
});

test('the ask: every shown device pixel for Sharp, the display pixels of the crop when zoomed, less for Fast', () => {
  const base = { box: CARD, dpr: 3, zoom: 1, pan: { x: 0, y: 0 }, display: FHD, link: null, level: 'sharp' };
  const cases = [
    { name: 'card, Auto on a good link', v: { choice: 'auto', link: { rttMs: 20, ageMs: 40, rate: 0 } }, want: { width: 1072, quality: 70, crop: null, level: 'sharp' } },
    { name: 'card, Sharp', v: { choice: 'sharp' }, want: { width: 1072, quality: 85, crop: null, level: 'sharp' } },
    { name: 'card, Fast', v: { choice: 'fast' }, want: { width: 368, quality: 40, crop: null, level: 'sharp' } },
    { name: 'unknown choice is Auto', v: { choice: 'huge' }, want: { width: 1072, quality: 70, crop: null, level: 'sharp' } },
    // A changing screen on a good link: the old fixed picture, at most.
    { name: 'landscape full, Auto, busy', v: { choice: 'auto', box: LANDSCAPE_FULL, link: { rttMs: 20, rate: 30 } }, want: { width: 960, quality: 52, crop: null, level: 'mid' } },
    { name: 'landscape full, Sharp: the display itself', v: { choice: 'sharp', box: LANDSCAPE_FULL }, want: { width: 1920, quality: 85, crop: null, level: 'sharp' } },
    // 2.5x in the card: 768 display px over 358 x 2.5 x 3 = 2685 device px:
    // the crop's own 768, however sharp.
    { name: 'zoom 2.5x, Sharp', v: { choice: 'sharp', zoom: 2.5 }, want: { width: 768, quality: 85, crop: { x: 0, y: 0, w: 768, h: 432 }, level: 'sharp' } },
    { name: 'zoom 2.5x, Fast', v: { choice: 'fast', zoom: 2.5 }, want: { width: 272, quality: 40, crop: { x: 0, y: 0, w: 768, h: 432 }, level: 'sharp' } },
    // At 1x dpr a 1.5x zoom shows 1280 display px in the card's 358 device px.
    { name: 'zoom 1.5x at dpr 1', v: { choice: 'sharp', zoom: 1.5, dpr: 1 }, want: { width: 352, quality: 85, crop: { x: 0, y: 0, w: 1280, h: 720 }, level: 'sharp' } },
    { name: 'Auto on a slow link', v: { choice: 'auto', link: { rttMs: 400, ageMs: null, rate: 2 } }, want: { width: 368, quality: 40, crop: null, level: 'fast' } },
    { name: 'Auto half way', v: { choice: 'auto', link: { rttMs: 30, ageMs: 160, rate: 5 } }, want: { width: 544, quality: 52, crop: null, level: 'mid' } },
    // A crop at its own width is not snapped below it.
    { name: 'native width off the grid', v: { choice: 'sharp', zoom: 2.5, display: { w: 1366, h: 768 } }, want: { width: 552, quality: 85, crop: { x: 0, y: 0, w: 552, h: 312 }, level: 'sharp' } },
  ];
  for (const c of cases) assert.deepEqual(pictureAsk({ ...base, ...c.v }), c.want, c.name);
});

test('Auto steps down at once as far as the lag says, and back up one step at a time below a lower bound', () => {
  const cases = [
    ['sharp', null, 'sharp'],
    ['mid', { rttMs: null, ageMs: null }, 'mid'],  // nothing measured: stays
    ['sharp', { rttMs: 119 }, 'sharp'],
    ['sharp', { rttMs: 121 }, 'mid'],
    ['sharp', { rttMs: 20, ageMs: 300 }, 'fast'],  // the worse of the two
    ['mid', { rttMs: 100 }, 'mid'],                // between the bounds: kept
    ['mid', { rttMs: 69 }, 'sharp'],
    ['fast', { rttMs: 200 }, 'fast'],
    ['fast', { rttMs: 149 }, 'mid'],
    ['fast', { rttMs: 10 }, 'mid'],                // one step at a time
    // Pictures coming often: the same lag weighs more.
    ['sharp', { rttMs: 100, rate: 30 }, 'mid'],
    ['sharp', { rttMs: 100, rate: 5 }, 'sharp'],
    ['mid', { rttMs: 160, rate: 30 }, 'fast'],
    ['bogus', { rttMs: 10 }, 'sharp'],
    // A changing screen takes the middle step however quick the link, and
    // is sharp again once still.
    ['sharp', { rate: 20 }, 'mid'],
    ['sharp', { changing: true }, 'mid'],
    ['sharp', { rttMs: 20, rate: 2, changing: true }, 'mid'],
    ['mid', { rttMs: 20, rate: 10, changing: true }, 'mid'],
    ['mid', { rttMs: 20, rate: 1, changing: false }, 'sharp'],
    ['mid', { rttMs: 100, rate: 1, changing: false }, 'mid'],
    ['fast', { rttMs: 20, rate: 30 }, 'mid'],
    ['fast', { rttMs: 300, changing: true }, 'fast'],
  ];
  for (const [from, link, want] of cases) assert.equal(autoLevel(from, link), want, `${from} ${JSON.stringify(link)}`);
});

// The viewer and the laptop in small steps of time: the laptop sends a
// picture of what is asked when the ask changes and at each change of its
// screen (`changes`, ms), 40 ms later; the page asks anew whenever the ask
// it would make differs. Gives the asks made ([ms, width, quality, crop])
// and the pictures drawn ([ms, width]).
function session({ changes = [], views = [], until, choice = 'auto', box = LANDSCAPE_FULL }) {
  const DELAY = 40, STEP = 10;
  let motion = null, level = 'sharp', asked = null, zoom = 1;
  const asks = [], drawn = [], due = [];
  for (let t = 0; t <= until; t += STEP) {
    for (const v of views) if (v.t === t) zoom = v.zoom;
    for (const c of changes) if (c > t - STEP && c <= t) due.push(t + DELAY);
    for (let i = due.length - 1; i >= 0; i--) {
      if (due[i] > t) continue;
      due.splice(i, 1);
      const key = asked.width + (asked.crop ? ' ' + JSON.stringify(asked.crop) : '');
      motion = motionAfter(motion, { t, key });
      drawn.push([t, asked.width]);
    }
    const a = pictureAsk({ box, dpr: 3, zoom, pan: { x: 0, y: 0 }, display: FHD, choice, level,
      link: { rttMs: 8, ageMs: 30, rate: null, changing: isChanging(motion, t) } });
    level = a.level;
    if (asked && a.width === asked.width && a.quality === asked.quality && JSON.stringify(a.crop) === JSON.stringify(asked.crop)) continue;
    asked = a;
    asks.push([t, a.width, a.quality, a.crop ? `${a.crop.w}x${a.crop.h}` : null]);
    if (!due.includes(t + DELAY)) due.push(t + DELAY);
  }
  return { asks, drawn };
}

const every = (ms, from, to, jitter = () => 0) => Array.from({ length: Math.floor((to - from) / ms) + 1 }, (_, i) => from + i * ms + jitter(i));

test('Auto: the middle step while the screen keeps changing, its best once still, asked once and kept', () => {
  const SHARP = [1920, 70, null], MID = [960, 52, null];
  // A late push on a busy laptop: the clock's ticks 0-300 ms late.
  const late = (i) => [0, 300, 0, 250, 100, 300, 0, 200][i % 8];
  const cases = [
    // A cursor blinking twice a second for 5 s: the middle step from the
    // second blink on, its best 1.5 s after the last, and nothing after.
    { name: 'blinking cursor', s: { changes: every(500, 1000, 6000), until: 12000 }, asks: [[0, ...SHARP], [1540, ...MID], [7540, ...SHARP]] },
    // A clock ticking each second, however late its ticks come, never earns
    // a sharp picture until it stops.
    { name: 'clock', s: { changes: every(1000, 1000, 9000, late), until: 14000 }, asks: [[0, ...SHARP], [2340, ...MID], [10540, ...SHARP]] },
    // A click that opens a menu: one change, already sharp.
    { name: 'one change', s: { changes: [2000], until: 6000 }, asks: [[0, ...SHARP]] },
    // The sharp picture a still screen gets is no change: a click soon
    // after it is one change, as after a zoom.
    { name: 'a click after the refinement', s: { changes: [...every(500, 1000, 3000), 5000], until: 8000 },
      asks: [[0, ...SHARP], [1540, ...MID], [4540, ...SHARP]] },
    { name: 'a click after a zoom', s: { changes: [3000], views: [{ t: 2500, zoom: 2 }], until: 6000 }, asks: [[0, ...SHARP], [2500, 968, 70, '968x544']] },
    { name: 'two changes 1.6 s apart', s: { changes: [2000, 3600], until: 7000 }, asks: [[0, ...SHARP]] },
    // A zoom while it blinks: asked at once at the middle step, its answer
    // not a change; still, the crop at its best.
    { name: 'zoom while changing', s: { changes: every(500, 1000, 4000), views: [{ t: 2500, zoom: 2 }], until: 8000 },
      asks: [[0, ...SHARP], [1540, ...MID], [2500, 480, 52, '968x544'], [5540, 968, 70, '968x544']] },
    // A zoom on a still screen: at its best at once, and kept.
    { name: 'zoom while still', s: { changes: [1000], views: [{ t: 2500, zoom: 2 }], until: 6000 }, asks: [[0, ...SHARP], [2500, 968, 70, '968x544']] },
    { name: 'video', s: { changes: every(33, 1000, 4000), until: 7000 }, asks: [[0, ...SHARP], [1080, ...MID], [5510, ...SHARP]] },
    // The choices keep their own picture whatever the screen does.
    { name: 'Sharp', s: { choice: 'sharp', changes: every(500, 1000, 6000), until: 9000 }, asks: [[0, 1920, 85, null]] },
    { name: 'Fast', s: { choice: 'fast', changes: every(500, 1000, 6000), until: 9000 }, asks: [[0, 672, 40, null]] },
  ];
  for (const c of cases) {
    const { asks, drawn } = session(c.s);
    assert.deepEqual(asks, c.asks, c.name);
    // After the last ask, nothing but the screen's own changes: the answer
    // to the refinement is one picture.
    const lastAsk = asks.at(-1)[0];
    const changesAfter = (c.s.changes ?? []).filter((t) => t > lastAsk).length;
    assert.equal(drawn.filter(([t]) => t > lastAsk).length, 1 + changesAfter, c.name);
  }
});

test('a picture names what it shows in its JPEG comment, after the JFIF header', () => {
  const SOI = [0xFF, 0xD8], APP0 = [0xFF, 0xE0, 0x00, 0x10, ...Array(14).fill(0)], SOS = [0xFF, 0xDA, 0x00, 0x02];
  const com = (text) => [0xFF, 0xFE, 0, text.length + 2, ...Array.from(text, (c) => c.charCodeAt(0))];
  const jpeg = (...parts) => new Uint8Array(parts.flat());
  const cases = [
    [jpeg(SOI, APP0, com('576,324,768,432/1920,1080'), SOS), { x: 576, y: 324, w: 768, h: 432, W: 1920, H: 1080 }],
    [jpeg(SOI, com('0,0,1280,1024/1280,1024'), SOS), { x: 0, y: 0, w: 1280, h: 1024, W: 1280, H: 1024 }],
    [jpeg(SOI, APP0, SOS, com('0,0,1,1/1,1')), null],            // past the scan: the picture's bytes
    [jpeg(SOI, APP0, com('1800,0,400,10/1920,1080'), SOS), null], // does not fit the display
    [jpeg(SOI, APP0, com('0,0,0,10/1920,1080'), SOS), null],
    [jpeg(SOI, APP0, com('a camera wrote this'), SOS), null],
    [jpeg(SOI, APP0, SOS), null],
    [jpeg([0x89, 0x50], APP0), null],
    [new Uint8Array(0), null],
  ];
  for (const [bytes, want] of cases) assert.deepEqual(regionOf(bytes), want, Array.from(bytes.slice(0, 24)).join(' '));
});
