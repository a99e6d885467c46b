// Run by bench/video.sh: for each screen, the pictures and the video in
// turn, each `seconds` long after 3 s to settle; medians over `rounds`.
// Then the SSIM of what the page shows: a few frames read back from the
// video or the canvas, resampled to the display's pixels, against the frame
// the painter drew for the counter they carry (the moving picture's frames
// are not rebuilt here: no SSIM for that screen).
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Phone, sleep } from '../tests/web/lib/harness.mjs';
import { ssim } from '../tests/web/lib/ssim.mjs';

const [token, koviPid, painter, fixture, work, seconds = '10', rounds = '1'] = process.argv.slice(2);
const SECS = Number(seconds);
const ROUNDS = Number(rounds);
const TICKS = 100;  // USER_HZ
const CELL = 24, BITS = 16;
const W = 1920, H = 1080;
const SAMPLES = 7;

const koviCpu = () => {
  const s = readFileSync(`/proc/${koviPid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / TICKS;
};
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const pct = (v, p) => (v.length ? [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * p))] : NaN);

// In the page: every animation frame, the counter on what the viewer shows
// (the video while it is up, else the canvas), and when each new one first
// appeared, on the wall clock the painter uses too.
function reader({ cell, bits }) {
  window.__seen = [];
  let last = -1;
  const c = document.createElement('canvas');
  const g = c.getContext('2d', { willReadFrequently: true });
  const tick = () => {
    requestAnimationFrame(tick);
    const v = document.getElementById('screenVideo');
    const src = v && !v.hidden && v.videoWidth ? v : document.getElementById('screen');
    const w = src.videoWidth || src.width;
    if (!w || src.hidden) return;
    const scale = w / 1920;
    c.width = Math.ceil(cell * bits * scale);
    c.height = Math.ceil(cell * scale);
    g.drawImage(src, 0, 0, c.width, c.height, 0, 0, c.width, c.height);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let b = 0; b < bits; b++) {
      const x = Math.floor((b + 0.5) * cell * scale), y = Math.floor(0.5 * cell * scale);
      const i = (y * c.width + x) * 4;
      n = (n << 1) | (d[i] + d[i + 1] + d[i + 2] > 384 ? 1 : 0);
    }
    if (n !== last) {
      last = n;
      window.__seen.push([n, Date.now()]);
    }
  };
  requestAnimationFrame(tick);
}

const fromB64 = (b64) => new Uint8Array(Buffer.from(b64, 'base64'));

// The fixture's luma, decoded by the browser as the page's pictures are.
async function fixtureLuma(phone) {
  const page = await phone.browser.newPage();
  const b64 = await page.evaluate(async ([png, w, h]) => {
    const bin = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bin], { type: 'image/png' }));
    const g = new OffscreenCanvas(w, h).getContext('2d');
    g.drawImage(bmp, 0, 0);
    const d = g.getImageData(0, 0, w, h).data;
    const y = new Uint8Array(w * h);
    for (let i = 0; i < y.length; i++) y[i] = Math.round(0.299 * d[i * 4] + 0.587 * d[i * 4 + 1] + 0.114 * d[i * 4 + 2]);
    let s = '';
    for (let i = 0; i < y.length; i += 8192) s += String.fromCharCode(...y.subarray(i, i + 8192));
    return btoa(s);
  }, [readFileSync(fixture).toString('base64'), W, H]);
  await page.close();
  return fromB64(b64);
}

// The frame bench/video_screens drew with counter `n` on `mode`, or null.
function drawn(base, mode, n) {
  if (mode === 'video' || !(n >= 1)) return null;
  const y = new Uint8Array(W * H);
  const off = mode === 'scroll' ? ((n - 1) * 8) % H : 0;
  for (let r = 0; r < H; r++) y.set(base.subarray(((r + off) % H) * W, ((r + off) % H + 1) * W), r * W);
  if (mode === 'cursor' && n >= 2) {
    for (let r = 500; r < 520; r++) y.fill((n - 1) % 2 ? 0 : 255, r * W + 700, r * W + 702);
  }
  for (let b = 0; b < BITS; b++) {
    const v = (n >> (BITS - 1 - b)) & 1 ? 255 : 0;
    for (let r = 0; r < CELL; r++) y.fill(v, r * W + b * CELL, r * W + (b + 1) * CELL);
  }
  return y;
}

// One frame as the page shows it, at the display's pixels, with its counter.
function shownFrame([w, h, cell, bits]) {
  return new Promise((resolve) => requestAnimationFrame(() => {
    const v = document.getElementById('screenVideo');
    const src = v && !v.hidden && v.videoWidth ? v : document.getElementById('screen');
    const g = new OffscreenCanvas(w, h).getContext('2d', { willReadFrequently: true });
    g.drawImage(src, 0, 0, w, h);
    const d = g.getImageData(0, 0, w, h).data;
    let n = 0;
    for (let b = 0; b < bits; b++) {
      const i = (Math.floor(cell / 2) * w + Math.floor((b + 0.5) * cell)) * 4;
      n = (n << 1) | (d[i] + d[i + 1] + d[i + 2] > 384 ? 1 : 0);
    }
    const y = new Uint8Array(w * h);
    for (let i = 0; i < y.length; i++) y[i] = Math.round(0.299 * d[i * 4] + 0.587 * d[i * 4 + 1] + 0.114 * d[i * 4 + 2]);
    let s = '';
    for (let i = 0; i < y.length; i += 8192) s += String.fromCharCode(...y.subarray(i, i + 8192));
    resolve([n, btoa(s)]);
  }));
}

async function frameSsim(page, base, mode) {
  const got = [];
  for (let k = 0; k < SAMPLES; k++) {
    const [n, b64] = await page.evaluate(shownFrame, [W, H, CELL, BITS]);
    const ref = drawn(base, mode, n);
    if (ref) got.push(ssim(fromB64(b64), ref, W, H));
    await sleep(150);
  }
  return got.length ? median(got) : NaN;
}

async function measure(phone, mode, path, base) {
  const page = await phone.newPage();
  if (path === 'pictures') await phone.context.addInitScript(() => { delete window.RTCPeerConnection; });
  await phone.context.addInitScript(reader, { cell: CELL, bits: BITS });
  await phone.open(`/?token=${token}`);
  await page.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 15000 });
  await page.evaluate(() => { window.koviTest.showTab('screen'); document.getElementById('screenOn').click(); });
  if (path === 'video') await page.waitForFunction(() => window.koviTest.state().video.up, null, { timeout: 30000 });
  else {
    await page.waitForFunction(() => {
      const a = window.koviTest.state().picture.asked;
      return !!a && document.getElementById('screen').width === a.width;
    }, null, { timeout: 15000 });
  }
  await sleep(3000);
  const transport = () => page.evaluate(() => window.koviTest.videoBytes?.() ?? 0);
  const from = await phone.logLength();
  const seenFrom = await page.evaluate(() => window.__seen.length);
  const rtp0 = await transport();
  const cpu0 = koviCpu();
  const t0 = Date.now();
  await sleep(SECS * 1000);
  const s = (Date.now() - t0) / 1000;
  const cpu = koviCpu() - cpu0;
  const rtp = (await transport()) - rtp0;
  const log = await phone.log(null, from);
  const head = (n) => n + (n < 126 ? 2 : 4);
  const session = log.filter((e) => e.kind === 'wsbin').reduce((a, e) => a + head(e.size), 0)
    + log.filter((e) => e.wire).reduce((a, e) => a + head(e.wire), 0);
  const seen = (await page.evaluate(() => window.__seen)).slice(seenFrom);
  const painted = new Map(readFileSync(join(work, `${mode}.log`), 'utf8').trim().split('\n')
    .map((l) => l.split(' ')).map(([n, ms]) => [Number(n), Number(ms)]));
  const ages = seen.map(([n, at]) => at - painted.get(n)).filter((a) => Number.isFinite(a) && a >= 0 && a < 10000);
  const up = await page.evaluate(() => window.koviTest.state().video);
  const quality = await frameSsim(page, base, mode);
  if (process.env.KOVI_BENCH_DEBUG) console.error(mode, path, { ages: seen.map(([n, at]) => [n, at - painted.get(n)]), session: session / s, rtp: rtp / s, video: up, size: await page.evaluate(() => [document.getElementById('screen').width, document.getElementById('screen').height]) });
  await phone.closePage();
  return { path: path === 'video' && !up.up ? 'video (not up)' : path, bytes: (session + rtp) / s, frames: ages.length / s, ssim: quality,
    p50: pct(ages, 0.5), p95: pct(ages, 0.95), cpuMs: (1000 * cpu) / s, cpuPerFrame: ages.length ? (1000 * cpu) / ages.length : NaN };
}

const phone = await Phone.launch();
const base = await fixtureLuma(phone);
const results = [];
// KOVI_BENCH_SCREENS: some of them only ("still cursor").
const SCREENS = (process.env.KOVI_BENCH_SCREENS || 'still cursor scroll video').split(/\s+/).filter(Boolean);
for (const mode of SCREENS) {
  const paint = spawn(painter, [fixture, mode, join(work, `${mode}.log`)], { stdio: 'ignore' });
  await sleep(500);
  try {
    for (let r = 0; r < ROUNDS; r++) {
      for (const path of r % 2 ? ['video', 'pictures'] : ['pictures', 'video']) results.push({ mode, ...(await measure(phone, mode, path, base)) });
    }
  } finally {
    paint.kill('SIGKILL');  // also when a round fails: the painter outlives the namespace's Xvfb otherwise
  }
}
await phone.close();

const fmt = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '—');
console.log('| screen | path | bytes/s | frames shown/s | frame age p50 / p95 | SSIM | laptop CPU ms/s | per frame shown |');
console.log('|---|---|---|---|---|---|---|---|');
for (const mode of SCREENS) {
  for (const path of ['pictures', 'video']) {
    const rs = results.filter((x) => x.mode === mode && x.path.startsWith(path));
    if (!rs.length) continue;
    const m = (k) => median(rs.map((x) => x[k]).filter(Number.isFinite));
    console.log(`| ${mode} | ${rs[0].path} | ${fmt(m('bytes'))} | ${fmt(m('frames'), 1)} | ${fmt(m('p50'))} / ${fmt(m('p95'))} ms | ${fmt(m('ssim'), 3)} | ${fmt(m('cpuMs'), 1)} | ${fmt(m('cpuPerFrame'), 2)} ms |`);
  }
}
