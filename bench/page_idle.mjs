// What the phone page costs while nobody touches it, in each engine: the
// processor time of all the browser's processes with the page connected and
// the viewer off, against the same browser showing a blank page; then, in
// Chromium, the bytes per second the session carries each way with the viewer
// on a still screen. Run by bench/page_idle.sh.
//
// Chromium through playwright-core (the tests' phone); Firefox ESR and
// WebKitGTK's MiniBrowser started bare on the page's pairing address (they
// pair and connect by themselves), where installed.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, mkdtempSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Phone, sleep } from '../tests/web/lib/harness.mjs';

const [token, seconds = '10', rounds = '3'] = process.argv.slice(2);
const SECS = Number(seconds);
const ROUNDS = Number(rounds);
const PAGE = `http://127.0.0.1:8765/#token=${token}`;
const BLANK = 'about:blank';
const TICKS = 100;  // USER_HZ

// Processor time (s) of every process below this one.
function treeCpu() {
  const parent = new Map();
  const cpu = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const s = readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(d), Number(f[1]));
      cpu.set(Number(d), (Number(f[11]) + Number(f[12])) / TICKS);
    } catch { /* gone */ }
  }
  let total = 0;
  for (const [pid, t] of cpu) {
    let p = parent.get(pid);
    while (p && p !== process.pid && p !== 1) p = parent.get(p);
    if (p === process.pid) total += t;
  }
  return total;
}

// Percent of one core over SECS, after `settle` ms.
async function cpuShare(settle = 3000) {
  await sleep(settle);
  const a = treeCpu();
  const t0 = Date.now();
  await sleep(SECS * 1000);
  return (100 * (treeCpu() - a)) / ((Date.now() - t0) / 1000);
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
function report(engine, page, blank) {
  const p = median(page), b = median(blank);
  console.log(`${engine}: page ${p.toFixed(2)} % of a core, blank ${b.toFixed(2)} %, ratio ${(p / Math.max(b, 0.01)).toFixed(2)}`
    + ` (rounds: page ${page.map((x) => x.toFixed(2)).join(' ')}; blank ${blank.map((x) => x.toFixed(2)).join(' ')})`);
}

async function chromium() {
  const phone = await Phone.launch();
  const page = [], blank = [];
  for (let r = 0; r < ROUNDS; r++) {
    const p = await phone.newPage();
    await phone.open(`/?token=${token}`);
    await p.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 15000 });
    page.push(await cpuShare());
    await p.goto(BLANK);
    blank.push(await cpuShare());
    await phone.closePage();
  }
  report('Chromium (playwright-core, headless)', page, blank);

  // The viewer on a still screen: sealed bytes each way, read where the page
  // seals and opens them (plus the socket's 2- or 4-byte frame headers).
  const up = [], down = [], pictures = [];
  for (let r = 0; r < ROUNDS; r++) {
    const p = await phone.newPage();
    await phone.open(`/?token=${token}`);
    await p.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 15000 });
    await p.evaluate(() => document.getElementById('screenOn').click());
    await p.waitForFunction(() => document.getElementById('screen').width === 960, null, { timeout: 15000 });
    await sleep(2000);
    const from = await phone.logLength();
    const t0 = Date.now();
    await sleep(SECS * 1000);
    const log = await phone.log(null, from);
    const s = (Date.now() - t0) / 1000;
    const head = (n) => n + (n < 126 ? 2 : 4);
    up.push(log.filter((e) => e.kind === 'wsbin').reduce((a, e) => a + head(e.size), 0) / s);
    down.push(log.filter((e) => e.wire).reduce((a, e) => a + head(e.wire), 0) / s);
    pictures.push(log.filter((e) => e.kind === 'picture').length / s);
    await phone.closePage();
  }
  console.log(`Chromium, viewer on a still screen: ${median(up).toFixed(0)} B/s up, ${median(down).toFixed(0)} B/s down, `
    + `${median(pictures).toFixed(2)} pictures/s (rounds up ${up.map(Math.round).join(' ')}; down ${down.map(Math.round).join(' ')})`);
  await phone.close();
}

// A bare browser on `url` until stopped.
function bare(argv) {
  const child = spawn(argv[0], argv.slice(1), { stdio: 'ignore', env: { ...process.env, MOZ_HEADLESS: '1' } });
  return () => new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
    setTimeout(() => { try { child.kill('SIGKILL'); } catch { /* gone */ } }, 3000);
  });
}

async function engine(name, argvFor) {
  const page = [], blank = [];
  for (let r = 0; r < ROUNDS; r++) {
    for (const [url, into] of [[PAGE, page], [BLANK, blank]]) {
      const dir = mkdtempSync(join(tmpdir(), 'kovi-idle-'));
      const stop = bare(argvFor(url, dir));
      into.push(await cpuShare(6000));  // start-up, pairing and the session's handshake first
      await stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }
  report(name, page, blank);
}

await chromium();
if (existsSync('/usr/bin/firefox-esr')) {
  await engine('Firefox ESR (headless)', (url, dir) => {
    // No first-run pages, updates or reports: the browser's own noise stays out of both figures.
    writeFileSync(join(dir, 'user.js'), [
      'browser.shell.checkDefaultBrowser', 'datareporting.policy.dataSubmissionEnabled', 'app.update.enabled',
      'browser.startup.homepage_override.enabled', 'toolkit.telemetry.enabled', 'browser.newtabpage.enabled',
    ].map((k) => `user_pref("${k}", false);`).join('\n') + '\nuser_pref("browser.aboutwelcome.enabled", false);\n');
    return ['/usr/bin/firefox-esr', '--headless', '--no-remote', '--profile', dir, url];
  });
}
const mini = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser'].find(existsSync);
if (mini && process.env.DISPLAY) await engine('WebKitGTK MiniBrowser (on Xvfb)', (url) => [mini, url]);
