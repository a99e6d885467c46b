// Run by bench/video.sh: for each screen, the pictures and the video in
// turn, each `seconds` long after 3 s to settle; medians over `rounds`.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Phone, sleep } from '../tests/web/lib/harness.mjs';

const [token, koviPid, painter, fixture, work, seconds = '10', rounds = '1'] = process.argv.slice(2);
const SECS = Number(seconds);
const ROUNDS = Number(rounds);
const TICKS = 100;  // USER_HZ
const CELL = 24, BITS = 16;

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

async function measure(phone, mode, path) {
  const page = await phone.newPage();
  if (path === 'pictures') await phone.context.addInitScript(() => { delete window.RTCPeerConnection; });
  await phone.context.addInitScript(reader, { cell: CELL, bits: BITS });
  await phone.open(`/?token=${token}`);
  await page.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 15000 });
  await page.evaluate(() => { window.koviTest.showTab('screen'); document.getElementById('screenOn').click(); });
  if (path === 'video') await page.waitForFunction(() => window.koviTest.state().video.up, null, { timeout: 30000 });
  else await page.waitForFunction(() => document.getElementById('screen').width === 960, null, { timeout: 15000 });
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
  await phone.closePage();
  return { path: path === 'video' && !up.up ? 'video (not up)' : path, bytes: (session + rtp) / s, frames: ages.length / s,
    p50: pct(ages, 0.5), p95: pct(ages, 0.95), cpuMs: (1000 * cpu) / s, cpuPerFrame: ages.length ? (1000 * cpu) / ages.length : NaN };
}

const phone = await Phone.launch();
const results = [];
// KOVI_BENCH_SCREENS: some of them only ("still cursor").
const SCREENS = (process.env.KOVI_BENCH_SCREENS || 'still cursor scroll video').split(/\s+/).filter(Boolean);
for (const mode of SCREENS) {
  const paint = spawn(painter, [fixture, mode, join(work, `${mode}.log`)], { stdio: 'ignore' });
  await sleep(500);
  try {
    for (let r = 0; r < ROUNDS; r++) {
      for (const path of r % 2 ? ['video', 'pictures'] : ['pictures', 'video']) results.push({ mode, ...(await measure(phone, mode, path)) });
    }
  } finally {
    paint.kill('SIGKILL');  // also when a round fails: the painter outlives the namespace's Xvfb otherwise
  }
}
await phone.close();

const fmt = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '—');
console.log('| screen | path | bytes/s | frames shown/s | frame age p50 / p95 | laptop CPU ms/s | per frame shown |');
console.log('|---|---|---|---|---|---|---|');
for (const mode of SCREENS) {
  for (const path of ['pictures', 'video']) {
    const rs = results.filter((x) => x.mode === mode && x.path.startsWith(path));
    if (!rs.length) continue;
    const m = (k) => median(rs.map((x) => x[k]).filter(Number.isFinite));
    console.log(`| ${mode} | ${rs[0].path} | ${fmt(m('bytes'))} | ${fmt(m('frames'), 1)} | ${fmt(m('p50'))} / ${fmt(m('p95'))} ms | ${fmt(m('cpuMs'), 1)} | ${fmt(m('cpuPerFrame'), 2)} ms |`);
  }
}
