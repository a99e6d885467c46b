// Touch to laptop: how long after a finger's move is dispatched to the phone
// page (headless Chromium, phone context, CDP touch events) the laptop's
// pointer moves for it, through the real program: on Xvfb with the real
// xdotool (KOVI_TOUCH_PATH=x11, the default), or on headless sway with the
// wlroots virtual pointer (KOVI_TOUCH_PATH=wlroots), or on headless KWin
// through the desktop portal (KOVI_TOUCH_PATH=portal); on both the motion is
// seen by a wl_probe window that fills the screen. Run by bench/touch.sh,
// which starts the display server and kovi.
//
// Method: a continuous swipe to the right on the touchpad, one touchMove every
// 1000/60 ms for `seconds`, each stamped with the wall clock just before it is
// dispatched. The page folds moves into one "move" record per animation frame;
// its own log (the harness's probe) says which record carries which finger
// position. Every record moves the pointer right, so record k lands when the
// pointer reaches the start plus the sum of dx of records 1..k; pointer_watch
// stamps that motion event with the wall clock. Delay of move i = landing of
// its record - dispatch of move i.
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { performance } from 'node:perf_hooks';
import { Phone, sleep } from '../tests/web/lib/harness.mjs';

const [token, watcher, rounds = '3', seconds = '2'] = process.argv.slice(2);
const path = process.env.KOVI_TOUCH_PATH || 'x11';
const load = process.env.KOVI_TOUCH_LOAD || 'quiet';
// On sway: the probe's own lines, stamped as they arrive; swaymsg puts the pointer.
const sway = path === 'wlroots' ? JSON.parse(process.env.KOVI_TOUCH_SWAY) : null;
// On KWin: the session's account, runtime directory and bus; the program
// itself puts the pointer (KWin has no command for it).
const kde = path === 'portal' ? JSON.parse(process.env.KOVI_TOUCH_PORTAL) : null;
const wayland = sway || kde;
const swaymsg = (...args) => execFileSync('swaymsg', ['-s', sway.ipc, ...args], { stdio: 'ignore' });
async function pointerTo(x, y) {
  if (sway) return swaymsg('seat', '-', 'cursor', 'set', String(x), String(y));
  if (kde) {
    const r = await fetch('http://127.0.0.1:8765/api/move_at', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ mon: '1', nx: (x + 0.5) / 1920, ny: (y + 0.5) / 1080, token }) });
    if (!r.ok) throw new Error(`move_at: ${r.status}`);
    return;
  }
  execFileSync('xdotool', ['mousemove', String(x), String(y)]);
}
const wall = () => performance.timeOrigin + performance.now();  // ms, sub-ms resolution
const pct = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
const median = (a) => pct(a, 0.5);
const f1 = (v) => v.toFixed(1);

// Motion events from pointer_watch: [{t (ms), x, y}].
const motions = [];
const watch = wayland
  ? spawn('runuser', ['-u', wayland.user, '--', 'env', `XDG_RUNTIME_DIR=${wayland.dir}`, `WAYLAND_DISPLAY=${wayland.socket}`,
    watcher, '--app-id', 'probe', ...(kde ? ['--size', '1920x1080'] : [])], { stdio: ['ignore', 'pipe', 'inherit'] })
  : spawn(watcher, [], { stdio: ['ignore', 'pipe', 'inherit'] });
await new Promise((resolve) => {
  createInterface({ input: watch.stdout }).on('line', (l) => {
    if (l === 'ready' || l.startsWith('ready ')) return resolve();
    if (wayland) {
      const m = /^pointer (?:enter|motion) (-?[\d.]+) (-?[\d.]+)$/.exec(l);
      if (m) motions.push({ t: wall(), x: Number(m[1]), y: Number(m[2]) });
      return;
    }
    const [us, x, y] = l.split(' ').map(Number);
    motions.push({ t: us / 1000, x, y });
  });
});

// The anchor: what kovi runs per move, spawned back to back from here; on
// sway, the compositor's own relative pointer move (swaymsg seat cursor move);
// on KWin, a round trip to the portal on the session bus (kovi's move is one
// call on its own connection, without the spawn).
function floor(n = 40) {
  const times = [];
  if (kde) {
    for (let i = 0; i < n; i++) {
      const t0 = wall();
      execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop', '--object-path',
        '/org/freedesktop/portal/desktop', '--method', 'org.freedesktop.DBus.Peer.Ping'],
      { stdio: 'ignore', env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: `unix:path=${kde.dir}/bus` } });
      times.push(wall() - t0);
    }
    return median(times);
  }
  if (sway) {
    for (let i = 0; i < n; i++) {
      const t0 = wall();
      swaymsg('seat', '-', 'cursor', 'move', '1', '0');
      times.push(wall() - t0);
    }
    return median(times);
  }
  for (let i = 0; i < n; i++) {
    const t0 = wall();
    const out = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
    const x = Number(/X=(\d+)/.exec(out)[1]), y = Number(/Y=(\d+)/.exec(out)[1]);
    execFileSync('xdotool', ['mousemove', String(x), String(y)]);
    times.push(wall() - t0);
  }
  return median(times);
}

const phone = await Phone.launch();

// Two pages, one round each in turn: the page as served, which speaks the
// secure session, and the same page in a browser without BigInt, which takes
// the plain path (the records as text on the socket). Taking turns round by
// round puts the machine's drift on both alike; each pair's difference is
// one sample of what the session adds.
async function oneRound(label, plain) {
  const page = await phone.newPage({ plain });
  await phone.open(`/?token=${token}`);
  await page.waitForFunction(() => document.getElementById('status').className === 'pill', null, { timeout: 15000 });
  const inSession = await page.evaluate(() => koviTest.state().secure && koviTest.state().session);
  if (inSession !== !plain) throw new Error(`${label}: the page is ${inSession ? '' : 'not '}in the secure session`);
  const pageOrigin = await page.evaluate(() => performance.timeOrigin);
  const res = await round(page, pageOrigin, label);
  await phone.closePage();
  return res;
}

function summary(label, results) {
  console.log(`${path}, ${load}, ${label}: median of ${results.length} rounds: touch-to-pointer p50 ${f1(median(results.map((r) => r.p50)))} ms, `
    + `p95 ${f1(median(results.map((r) => r.p95)))} ms (target p95 < 60 ms); dispatch to send p50 ${f1(median(results.map((r) => r.pageP50)))} ms; `
    + `page animation frames ${f1(median(results.map((r) => r.rafHz)))}/s`);
  return { p50: median(results.map((r) => r.p50)), p95: median(results.map((r) => r.p95)) };
}

async function round(page, pageOrigin, label) {
  await pointerTo(200, 540);
  await sleep(300);
  const box = await page.evaluate(() => {
    const pad = document.getElementById('pad');
    pad.scrollIntoView({ block: 'center', behavior: 'instant' });
    const b = pad.getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };
  });
  const from = await phone.logLength();
  const frames0 = await page.evaluate(() => window.__probe.frames);
  motions.length = 0;
  const n = Math.round(Number(seconds) * 60), step = (box.width - 80) / n;
  const y = box.top + box.height / 2, x0 = box.left + 30;
  const sent = [], stamps = [];
  const t0 = wall();
  sent.push(phone.touch('touchStart', [{ x: x0, y, id: 0 }]));
  for (let i = 1; i <= n; i++) {
    const due = t0 + (i * 1000) / 60;
    if (due > wall()) await sleep(due - wall());
    stamps.push({ x: x0 + i * step, t: wall() });
    sent.push(phone.touch('touchMove', [{ x: x0 + i * step, y, id: 0 }]));
  }
  await sleep(50);
  sent.push(phone.touch('touchEnd', []));
  await Promise.all(sent);
  const swipeMs = wall() - t0;
  const rafHz = ((await page.evaluate(() => window.__probe.frames)) - frames0) / (swipeMs / 1000);
  await sleep(1000);  // let the last records land

  const log = await phone.log(null, from);
  const moves = [];  // [{logIndex, cum, t (page send, wall ms)}]
  let cum = 0;
  log.forEach((e, i) => {
    if (e.kind === 'ws' && e.rec?.action === 'move') {
      cum += e.rec.dx;
      moves.push({ i, cum, t: pageOrigin + e.now });
    }
  });
  // In the session: the page's sealing of each move record, from the record
  // (logged as it is sealed) to the sealed frame's send.
  const seal = [];
  log.forEach((e, i) => {
    if (e.kind === 'ws' && e.secure && e.rec?.action === 'move' && log[i + 1]?.kind === 'wsbin') seal.push(log[i + 1].now - e.now);
  });
  const pmoves = log.map((e, i) => ({ ...e, i })).filter((e) => e.kind === 'pointermove');
  const delays = [], pageSide = [];
  let missed = 0;
  for (const s of stamps) {
    const pm = pmoves.find((e) => e.x >= s.x - 0.5);
    const rec = pm && moves.find((m) => m.i > pm.i);
    const land = rec && motions.find((m) => m.x >= 200 + rec.cum);
    if (!land) { missed++; continue; }
    delays.push(land.t - s.t);
    pageSide.push(rec.t - s.t);
  }
  const res = { events: stamps.length, records: moves.length, motions: motions.length, missed,
    p50: pct(delays, 0.5), p95: pct(delays, 0.95), max: Math.max(...delays), pageP50: pct(pageSide, 0.5), rafHz, seal };
  console.log(`${label}: ${res.events} touch moves in ${seconds} s -> ${res.records} move records, ${res.motions} pointer motions, `
    + `${missed} unmatched; delay p50 ${f1(res.p50)} ms, p95 ${f1(res.p95)} ms, max ${f1(res.max)} ms `
    + `(dispatch to the page's send: p50 ${f1(res.pageP50)} ms; page animation frames ${f1(rafHz)}/s)`);
  return res;
}

const plainRuns = [], secureRuns = [];
for (let r = 0; r < Number(rounds); r++) {
  plainRuns.push(await oneRound(`plain path, round ${r + 1}`, 'BigInt'));
  secureRuns.push(await oneRound(`secure session, round ${r + 1}`, null));
}
const plainSum = summary('plain path', plainRuns);
const secureSum = summary('secure session', secureRuns);
const diffs = (key) => secureRuns.map((s, i) => s[key] - plainRuns[i][key]);
const seal = secureRuns.flatMap((r) => r.seal);
console.log(`${path}, ${load}, secure session vs plain path: p50 ${f1(secureSum.p50)} vs ${f1(plainSum.p50)} ms `
  + `(ratio ${(secureSum.p50 / plainSum.p50).toFixed(2)}); median of the ${secureRuns.length} paired differences: `
  + `p50 ${f1(median(diffs('p50')))} ms, p95 ${f1(median(diffs('p95')))} ms (target: within 2 ms); `
  + `the page's sealing of a move record: median ${(median(seal) * 1000).toFixed(0)} µs, max ${(Math.max(...seal) * 1000).toFixed(0)} µs`);
const fl = floor();
console.log(sway ? `${path}, ${load}, anchor: swaymsg seat - cursor move spawned back to back: median ${f1(fl)} ms`
  : kde ? `${path}, ${load}, anchor: gdbus Ping of the portal spawned back to back: median ${f1(fl)} ms`
  : `${path}, ${load}, anchor: xdotool getmouselocation + mousemove spawned back to back (kovi's work per move): median ${f1(fl)} ms`);
await phone.close();
watch.kill();
