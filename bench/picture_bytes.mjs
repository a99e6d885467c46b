// Bytes per picture, and SSIM against the laptop's own pixels, of what the
// viewer asks for in the landscape full view, in the portrait card and
// zoomed 2.5x in it, for each choice, beside the fixed 960-wide quality-52
// picture, on the busy-desktop fixture. Run by bench/picture_bytes.sh.
import { spawnSync } from 'node:child_process';
import { Laptop, Phone, ORIGIN, xdotool } from '../tests/web/lib/harness.mjs';
import { pictureAsk } from '../web/src/picture_size.js';
import { ssim } from '../tests/web/lib/ssim.mjs';

// The program to measure is KOVI_BIN; `frameRoot` puts the fixture on the root.
const [frameRoot, fixture] = process.argv.slice(2);
const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
const { token, display } = laptop;
const painted = spawnSync(frameRoot, [fixture], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
if (painted.status !== 0) throw new Error(`${frameRoot}: ${painted.stderr}`);
xdotool(display, 'mousemove', '1919', '1079');
const D = { w: 1920, h: 1080 };
// The push sends at most one picture per check, every 33 ms; a blinking
// text cursor changes the screen twice a second.
const TOP_RATE = 30;
const BLINK_RATE = 2;

function grab(r) {
  const out = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-video_size', `${r.w}x${r.h}`,
    '-i', `${display}+${r.x},${r.y}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 24 });
  if (out.status !== 0) throw new Error(`ffmpeg: ${out.stderr}`);
  return new Uint8Array(out.stdout);
}

const phone = await Phone.launch();
const scratch = await phone.browser.newPage();
// The picture's luma over display region `r`, scaled to the display's pixels
// as the page's canvas shows it (`shows`: the display region the picture holds).
async function luma(bytes, shows, r) {
  const b64 = await scratch.evaluate(async ([data, shows, r]) => {
    const bin = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bin], { type: 'image/jpeg' }));
    const k = bmp.width / shows.w;
    const o = new OffscreenCanvas(r.w, r.h);
    const ctx = o.getContext('2d');
    ctx.drawImage(bmp, (r.x - shows.x) * k, (r.y - shows.y) * k, r.w * k, r.h * k, 0, 0, r.w, r.h);
    const d = ctx.getImageData(0, 0, r.w, r.h).data;
    const y = new Uint8Array(r.w * r.h);
    for (let i = 0; i < y.length; i++) y[i] = Math.round(0.299 * d[i * 4] + 0.587 * d[i * 4 + 1] + 0.114 * d[i * 4 + 2]);
    let s = '';
    for (let i = 0; i < y.length; i += 8192) s += String.fromCharCode(...y.subarray(i, i + 8192));
    return btoa(s);
  }, [Buffer.from(bytes).toString('base64'), shows, r]);
  return new Uint8Array(Buffer.from(b64, 'base64'));
}

async function picture(ask) {
  const crop = ask.crop ? `&crop=${ask.crop.x}%2C${ask.crop.y}%2C${ask.crop.w}%2C${ask.crop.h}` : '';
  const r = await fetch(`${ORIGIN}/frame?token=${encodeURIComponent(token)}&mon=1&w=${ask.width}&q=${ask.quality}${crop}`);
  if (!r.ok) throw new Error(`/frame: ${r.status}`);
  return new Uint8Array(await r.arrayBuffer());
}

// Views as a 390x844 phone at 3x shows them; the card is 328 CSS px wide.
const card = { w: 328, h: 184.5 };
const views = [
  { name: 'landscape full view', box: { w: 844, h: 390 }, zoom: 1, pan: { x: 0, y: 0 } },
  { name: 'portrait card', box: card, zoom: 1, pan: { x: 0, y: 0 } },
  { name: '2.5x zoom, portrait card', box: card, zoom: 2.5, pan: { x: -card.w * 0.75, y: -card.h * 0.75 } },
];
console.log('| view | ask | size | bytes/picture | bytes/s at 30/s | bytes/s at 2/s | SSIM of the region shown |');
console.log('|---|---|---|---|---|---|---|');
for (const v of views) {
  const region = pictureAsk({ box: v.box, dpr: 3, zoom: v.zoom, pan: v.pan, display: D, choice: 'sharp', link: null, level: 'sharp' }).crop
    ?? { x: 0, y: 0, w: D.w, h: D.h };
  const shot = grab(region);
  const asks = [['before: 960, q 52', { width: 960, quality: 52, crop: null }]];
  // Auto on a quick link: on a still screen (its best), and while the
  // screen keeps changing, at the push's top rate or a blinking cursor's.
  const auto = (rate) => pictureAsk({ box: v.box, dpr: 3, zoom: v.zoom, pan: v.pan, display: D, choice: 'auto',
    link: { rttMs: 5, rate, changing: rate > 0 }, level: 'sharp' });
  asks.push(['after: auto, still', auto(0)], ['after: auto, changing', auto(TOP_RATE)], ['after: auto, blinking', auto(BLINK_RATE)]);
  for (const choice of ['sharp', 'fast']) {
    asks.push([`after: ${choice}`, pictureAsk({ box: v.box, dpr: 3, zoom: v.zoom, pan: v.pan, display: D, choice, link: null, level: 'sharp' })]);
  }
  for (const [label, ask] of asks) {
    const bytes = await picture(ask);
    const shows = ask.crop ?? { x: 0, y: 0, w: D.w, h: D.h };
    const s = ssim(await luma(bytes, shows, region), shot, region.w, region.h);
    const size = `${ask.width}${ask.crop ? ` of ${ask.crop.w}x${ask.crop.h} at ${ask.crop.x},${ask.crop.y}` : ''}, q ${ask.quality}`;
    console.log(`| ${v.name} | ${label} | ${size} | ${bytes.length} | ${bytes.length * TOP_RATE} | ${bytes.length * BLINK_RATE} | ${s.toFixed(3)} |`);
  }
}
await phone.close();
await laptop.close();
