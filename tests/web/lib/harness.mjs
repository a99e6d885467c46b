// The phone page in Debian's Chromium against the real program: a real Xvfb,
// the real `kovi` with a recording `xdotool` (or none: view-only mode), and a
// headless phone whose fingers are timed CDP touch events.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, chmodSync, rmSync, copyFileSync, mkdirSync, openSync, closeSync, unlinkSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { createServer } from 'node:net';
import { beforeEach } from 'node:test';
import { chromium } from 'playwright-core';

export const PORT = 8765;
export const ORIGIN = `http://127.0.0.1:${PORT}`;
export { sleep };

// Content-Security-Policy violations of every page opened since the last
// take, from any phone: each test fails on any that its pages caused.
const cspViolations = [];
export function takeCspViolations() { return cspViolations.splice(0); }
beforeEach((t) => {
  takeCspViolations();
  // After the file's own afterEach hooks, so that those still close the page.
  t.after(() => {
    const seen = takeCspViolations();
    if (seen.length) throw new Error(`the page broke its Content-Security-Policy:\n${seen.map((v) => JSON.stringify(v)).join('\n')}`);
  });
});

const children = new Set();
// A failed assertion must not leave an X server or a program behind.
process.on('exit', () => {
  for (const c of children) {
    try { process.kill(-c.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
});

function startChild(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...opts });
  children.add(child);
  child.out = '';
  child.err = '';
  child.stdout?.on('data', (d) => { child.out += d; });
  child.stderr?.on('data', (d) => { child.err += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, sig) => { children.delete(child); resolve(code ?? sig); }));
  return child;
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
  await child.exited;
}

// Polls `fn` until it returns a truthy value; throws with `what` after `ms`.
export async function waitFor(fn, what, ms = 5000, every = 20) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(every);
  }
}

// Xvfb on a free display number. `monitors` (optional) splits the one screen
// into displays with `xrandr --setmonitor`: [{name, x, y, w, h}], the first
// taking the screen's output.
export async function startXvfb(screen = '1280x800x24', monitors = []) {
  const child = startChild('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let num = '';
  child.stdio[3].on('data', (d) => { num += d; });
  await waitFor(() => num.includes('\n'), 'Xvfb to report its display', 10000);
  const display = `:${num.trim()}`;
  monitors.forEach((m, i) => {
    const geometry = `${m.w}/${Math.round(m.w * 254 / 960)}x${m.h}/${Math.round(m.h * 254 / 960)}+${m.x}+${m.y}`;
    const r = spawnSync('/usr/bin/xrandr', ['--setmonitor', m.name, geometry, i === 0 ? 'screen' : 'none'],
      { env: { ...process.env, DISPLAY: display } });
    if (r.status !== 0) throw new Error(`xrandr --setmonitor failed: ${r.stderr}`);
  });
  // freeze/thaw stop and resume the server (SIGSTOP/SIGCONT), as a desktop
  // that stalls.
  return { display, stop: () => stopChild(child), freeze: () => child.kill('SIGSTOP'), thaw: () => child.kill('SIGCONT') };
}

// Runs the real xdotool against `display` (pointer set-up and read-back).
export function xdotool(display, ...args) {
  const r = spawnSync('/usr/bin/xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

export function pointerAt(display) {
  const out = xdotool(display, 'getmouselocation', '--shell');
  return { x: Number(/X=(-?\d+)/.exec(out)[1]), y: Number(/Y=(-?\d+)/.exec(out)[1]) };
}

async function httpGet(path) {
  const r = await fetch(ORIGIN + path, { signal: AbortSignal.timeout(3000) });
  return { status: r.status, body: await r.text() };
}

export class Laptop {
  // control: a recording xdotool first on PATH; else view-only ("[sim]" lines).
  // updateUrl: where the program asks for new versions (a closed port by default).
  // `program`: another build of the program than KOVI_BIN.
  // `env`: more of the program's environment (a session bus, a sound server).
  constructor({ control = true, screen = '1280x800x24', monitors = [], updateUrl = 'http://127.0.0.1:9/none',
    program = process.env.KOVI_BIN, env = {} } = {}) {
    this.control = control;
    this.extraEnv = env;
    this.updateUrl = updateUrl;
    this.screen = screen;
    this.monitors = monitors;
    this.dir = mkdtempSync(join(tmpdir(), 'kovi-web-'));
    this.bin = join(this.dir, 'bin');
    this.tools = join(this.dir, 'tools');
    mkdirSync(this.bin);
    mkdirSync(this.tools);
    this.xdoLog = join(this.dir, 'xdotool.log');
    this.openLog = join(this.dir, 'xdg-open.log');
    writeFileSync(this.xdoLog, '');
    writeFileSync(this.openLog, '');
    const record = (log) => `{ printf 'run'; for a in "$@"; do printf '\\t%s' "$a"; done; printf '\\n'; } >> '${log}'\n`;
    if (control) {
      writeFileSync(join(this.tools, 'xdotool'),
        `#!/bin/sh\n${record(this.xdoLog)}/usr/bin/xdotool "$@"\nst=$?\necho end >> '${this.xdoLog}'\nexit $st\n`);
      chmodSync(join(this.tools, 'xdotool'), 0o755);
    }
    // Opening pages only records the address: no browser on the laptop side.
    writeFileSync(join(this.tools, 'xdg-open'), `#!/bin/sh\n${record(this.openLog)}exit 0\n`);
    chmodSync(join(this.tools, 'xdg-open'), 0o755);
    // A copy of the program of its own, so that a hand-over file beside it
    // concerns this test alone.
    const src = program;
    if (!src) throw new Error('KOVI_BIN is not set');
    this.program = join(this.bin, 'kovi');
    copyFileSync(src, this.program);
    chmodSync(this.program, 0o755);
  }

  async start() {
    this.xvfb = await startXvfb(this.screen, this.monitors);
    this.display = this.xvfb.display;
    await this.startKovi();
    return this;
  }

  // `handOver`: the token that an update's supervisor hands the program it
  // starts. The program takes it only from a real supervisor (its previous
  // file, "kovi.old --kovi-supervise"), so the hand-over runs one, with the
  // token in an inherited descriptor, as an update does.
  async startKovi(handOver) {
    const env = {
      HOME: this.dir,
      // View-only mode: nothing on PATH but the recording xdg-open.
      PATH: this.control ? `${this.tools}:/usr/bin:/bin` : this.tools,
      DISPLAY: this.display,
      NO_COLOR: '1',
      KOVI_UPDATE_URL: this.updateUrl,
    };
    for (const k of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) if (process.env[k]) env[k] = process.env[k];
    Object.assign(env, this.extraEnv);
    this.supervised = Boolean(handOver);
    if (handOver) {
      copyFileSync(this.program, this.program + '.old');
      chmodSync(this.program + '.old', 0o755);
      // A file read to its end: the token is there whole before the supervisor reads.
      const file = join(this.dir, 'handover-token');
      writeFileSync(file, handOver, { mode: 0o600 });
      const fd = openSync(file, 'r');
      unlinkSync(file);
      env.KOVI_HANDOVER_FD = '3';
      this.kovi = startChild(this.program + '.old', ['--kovi-supervise', String(this.endedPid), this.version],
        { env, cwd: this.dir, stdio: ['ignore', 'pipe', 'pipe', fd] });
      closeSync(fd);
    } else {
      this.kovi = startChild(this.program, [], { env, cwd: this.dir });
    }
    await waitFor(async () => {
      // A supervisor ends once the program it started answers; a failed one, before.
      const ended = this.kovi.exitCode !== null && (!this.supervised || this.kovi.exitCode !== 0);
      if (ended || this.kovi.signalCode !== null) throw new Error(`kovi exited: ${this.kovi.exitCode}\n${this.kovi.err}`);
      try { return (await httpGet('/health')).status === 200; } catch { return false; }
    }, 'kovi to answer on /health', 15000, 50);
    if (!this.version) this.version = JSON.parse((await httpGet('/health')).body).version;
    const pair = await httpGet('/pair');
    const m = /\/#token=([A-Za-z0-9_-]+)/.exec(pair.body);
    if (!m) throw new Error('no token on the pairing page');
    this.token = m[1];
    return this.token;
  }

  async stopKovi() {
    const pid = this.programPid();
    if (this.supervised) {
      // The supervisor's child outlives it in its process group.
      try { process.kill(-this.kovi.pid, 'SIGKILL'); } catch { /* already gone */ }
      await waitFor(() => pid === undefined || !existsSync(`/proc/${pid}`), 'the program to end', 5000);
    } else {
      await stopChild(this.kovi);
    }
    if (pid !== undefined) this.endedPid = pid;
  }

  // The running program's process id: the supervisor's child once handed over.
  programPid() {
    if (!this.supervised) return this.kovi?.pid;
    const out = spawnSync('pgrep', ['-g', String(this.kovi.pid), '-f', `^${this.program} *$`], { encoding: 'utf8' }).stdout;
    const pids = out.split('\n').filter(Boolean).map(Number);
    return pids.length ? pids[0] : undefined;
  }

  // Restarts the program; with `handOver` it is handed the token as after
  // an update, so the new process keeps it.
  async restartKovi({ handOver = false } = {}) {
    const old = this.token;
    await this.stopKovi();
    return this.startKovi(handOver ? old : undefined);
  }

  get stdout() { return this.kovi.out; }
  get stderr() { return this.kovi.err; }

  // "[sim]" lines of the program's standard output, without the tag.
  simLines() {
    return this.kovi.out.split('\n').filter((l) => l.startsWith('[sim] ')).map((l) => l.slice(6));
  }

  // The argv of each xdotool run so far (finished or not).
  runs() { return parseRuns(readFileSync(this.xdoLog, 'utf8')); }
  finishedRuns() {
    const text = readFileSync(this.xdoLog, 'utf8');
    return (text.match(/^end$/gm) || []).length;
  }
  opens() { return parseRuns(readFileSync(this.openLog, 'utf8')).map((a) => a.join(' ')); }
  clear() {
    writeFileSync(this.xdoLog, '');
    writeFileSync(this.openLog, '');
    if (this.kovi) this.kovi.out = '';
  }
  // Waits until every started xdotool run has ended and nothing new came for `quietMs`.
  async settle(quietMs = 300, ms = 15000) {
    let last = -1, since = Date.now();
    await waitFor(() => {
      const text = readFileSync(this.xdoLog, 'utf8') + readFileSync(this.openLog, 'utf8') + this.kovi.out;
      if (text.length !== last) { last = text.length; since = Date.now(); return false; }
      return Date.now() - since >= quietMs && this.runs().length === this.finishedRuns();
    }, 'the laptop side to go quiet', ms, 25);
  }

  async close() {
    await this.stopKovi();
    await this.xvfb?.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

function parseRuns(text) {
  return text.split('\n').filter((l) => l.startsWith('run')).map((l) => l.split('\t').slice(1));
}

// A port that accepts sockets and never answers: a page socket aimed there
// stays "connecting" until release() drops it.
export async function silentServer(port = 8799) {
  const held = new Set();
  const server = createServer((sock) => { held.add(sock); sock.on('close', () => held.delete(sock)); });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    url: `ws://127.0.0.1:${port}/held`,
    get count() { return held.size; },
    release() { for (const s of held) s.destroy(); },
    async close() { for (const s of held) s.destroy(); await new Promise((r) => server.close(r)); },
  };
}

// A program of the test's own, its group killed when the test ends.
export function startProgram(cmd, args, opts = {}) { return startChild(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], ...opts }); }
export { stopChild as stopProgram };

export const healthOf = async () => JSON.parse((await httpGet('/health')).body);

// Records, inside the page, what it sends and what reaches it, in one ordered
// log: socket messages, fetches, vibrations, pointer events and animation
// frames (a send made inside a frame callback carries that frame's number).
function pageProbe(wsTarget) {
  // Every violation of the page's policy goes to the test (see cspViolations).
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__koviCspViolation({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample,
      source: e.sourceFile, line: e.lineNumber, page: location.href });
  }, true);
  const log = [];
  let frame = null, frames = 0;
  // A target set while the page ran lasts across its reloads (same tab).
  let saved = null;
  try { saved = sessionStorage.getItem('probe-ws-target'); } catch { /* no storage */ }
  const probe = { log, wsTarget: saved === null ? wsTarget : saved || null, sockets: [], get frames() { return frames; } };
  window.__probe = probe;
  const push = (e) => { log.push({ ...e, now: performance.now() }); };
  const raf = window.requestAnimationFrame.bind(window);
  let lastTs = null;
  window.requestAnimationFrame = (cb) => raf((ts) => {
    if (ts !== lastTs) { lastTs = ts; frames += 1; push({ kind: 'frame', n: frames }); }
    frame = frames;
    try { return cb(ts); } finally { frame = null; }
  });
  // While `wsTarget` is set, sockets go there instead (a refused port, or one
  // that never answers); the page sees an ordinary failing or pending socket.
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(probe.wsTarget || url, protocols);
      probe.sockets.push({ url: String(url), now: performance.now() });
      push({ kind: 'socket', url: String(url) });
      this.addEventListener('open', () => push({ kind: 'open' }));
      this.addEventListener('close', () => push({ kind: 'close' }));
    }
  };
  const wsSend = Native.prototype.send;
  Native.prototype.send = function (data) {
    if (typeof data !== 'string') {
      // A sealed message of the secure session: its record is logged where it was sealed.
      push({ kind: 'wsbin', size: data.byteLength ?? data.size, frame });
      return wsSend.call(this, data);
    }
    let rec = null;
    try { rec = JSON.parse(data); } catch { /* kept raw below */ }
    push({ kind: 'ws', text: data, rec, frame });
    return wsSend.call(this, data);
  };
  // The secure session's plaintexts, read where the page's own session code
  // seals and opens them (the session library the page's test hook,
  // `koviTest`, carries): a record sent is a
  // 'ws' entry as on the plain socket, a question an 'ask', and what comes
  // back an 'answer' or a 'picture'. The handshake's own messages, sealed
  // with the transcript as associated data, are not records.
  const utf8Out = new TextDecoder();
  const inner = (bytes) => {
    if (!bytes || !bytes.length) return null;
    if (bytes[0] === 1) {
      const text = utf8Out.decode(bytes.subarray(1)).replace(/ +$/, '');  // without the record's padding
      let rec = null;
      try { rec = JSON.parse(text); } catch { /* kept raw */ }
      return { json: true, text, rec };
    }
    if (bytes[0] === 2 && bytes.length >= 2) {
      return { json: false, tag: utf8Out.decode(bytes.subarray(2, 2 + bytes[1])), jpeg: bytes.length - 2 - bytes[1] };
    }
    return null;
  };
  let hook;
  Object.defineProperty(window, 'koviTest', {
    configurable: true,
    enumerable: true,
    get() { return hook; },
    set(h) {
      hook = h;
      const proto = h?.secure?.CipherState?.prototype;
      if (!proto || proto.__probed) return;
      proto.__probed = true;
      const seal = proto.seal;
      proto.seal = function (plaintext, ad) {
        if (!ad || !ad.length) {
          const m = inner(typeof plaintext === 'string' ? new TextEncoder().encode(plaintext) : plaintext);
          if (m?.json) {
            // The send time the session adds last is logged apart: the
            // record and its text are as the page meant them.
            const sentAt = m.rec?.t;
            if (m.rec && 't' in m.rec) {
              delete m.rec.t;
              m.text = m.text.replace(/,?"t":[0-9]+}$/, '}');
            }
            push({ kind: m.rec && 'get' in m.rec ? 'ask' : 'ws', text: m.text, rec: m.rec, t: sentAt, frame, secure: true });
          }
        }
        return seal.call(this, plaintext, ad);
      };
      const open = proto.open;
      proto.open = function (message, ad) {
        const out = open.call(this, message, ad);
        if (!ad || !ad.length) {
          const m = out ? inner(out) : null;
          // `wire`: the sealed message's bytes, as the socket carried them.
          const wire = message.byteLength ?? message.length;
          if (!out) push({ kind: 'broken' });
          else if (m?.json) push({ kind: 'answer', text: m.text, rec: m.rec, wire });
          else if (m) push({ kind: 'picture', tag: m.tag, size: m.jpeg, wire });
        }
        return out;
      };
    },
  });
  const origFetch = window.fetch.bind(window);
  window.fetch = (input, init = {}) => {
    const url = typeof input === 'string' ? input : input.url;
    const body = init.body === undefined ? null : String(init.body);
    let rec = null;
    try { rec = body && JSON.parse(body); } catch { /* kept raw */ }
    push({ kind: 'fetch', url: new URL(url, location.href).pathname, method: (init.method || 'GET').toUpperCase(), body, rec, frame });
    return origFetch(input, init);
  };
  if (navigator.vibrate) {
    const vib = navigator.vibrate.bind(navigator);
    navigator.vibrate = (p) => { push({ kind: 'vibrate', p }); try { return vib(p); } catch { return false; } };
  }
  // Every change of the status pill and the toast, however brief.
  document.addEventListener('DOMContentLoaded', () => {
    const st = document.getElementById('status'), tx = document.getElementById('statusTx');
    const toast = document.getElementById('toast');
    let lastStatus = '', lastToast = '';
    const note = () => {
      if (st && tx) {
        const look = st.classList.contains('err') ? 'err' : st.classList.contains('warn') ? 'warn' : 'plain';
        if (tx.textContent + look !== lastStatus) { lastStatus = tx.textContent + look; push({ kind: 'status', text: tx.textContent, look }); }
      }
      if (toast) {
        const show = toast.classList.contains('show');
        if (toast.textContent + show !== lastToast) { lastToast = toast.textContent + show; push({ kind: 'toast', text: toast.textContent, show }); }
      }
    };
    const watch = { subtree: true, childList: true, characterData: true, attributes: true };
    for (const el of [st, toast]) if (el) new MutationObserver(note).observe(el, watch);
    note();
  });
  window.addEventListener('input', (e) => {
    if (e.target && e.target.id === 'sens') push({ kind: 'sens', value: Number(e.target.value) });
  }, true);
  window.addEventListener('change', (e) => {
    if (e.target && e.target.id === 'natural') push({ kind: 'natural', value: e.target.checked });
  }, true);
  for (const type of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'pointerleave']) {
    window.addEventListener(type, (e) => {
      const t = e.target instanceof Element ? e.target : null;
      const hold = t && t.closest('[data-scrollhold]');
      push({ kind: type, id: e.pointerId, x: e.clientX, y: e.clientY, ptype: e.pointerType,
        pad: !!(t && t.closest('#pad')), hold: hold ? parseInt(hold.getAttribute('data-scrollhold'), 10) : 0,
        ts: e.timeStamp });
    }, true);
  }
}

// What the secure session needs, taken away before the page runs: the page
// must fall back to the plain path. Each is one thing a browser may lack.
export const SECURE_NEEDS = ['BigInt', 'crypto.getRandomValues', 'binary WebSocket'];
function withoutSecureNeed(what) {
  if (what === 'BigInt') delete window.BigInt;
  else if (what === 'crypto.getRandomValues') Object.defineProperty(Crypto.prototype, 'getRandomValues', { value: undefined, configurable: true });
  else if (what === 'binary WebSocket') {
    // From the prototype that holds it, below any wrapper of the socket class.
    let proto = WebSocket.prototype;
    while (proto && !Object.prototype.hasOwnProperty.call(proto, 'binaryType')) proto = Object.getPrototypeOf(proto);
    if (proto) delete proto.binaryType;
  }
}

// The page shows one group of cards at a time: a finger reaching for a
// control first taps the group's tab, as a person would. Locators and the
// page's own selector actions bring the control's group forward first.
const REACH = new Set(['tap', 'click', 'dblclick', 'fill', 'focus', 'press', 'pressSequentially', 'type', 'check', 'uncheck',
  'setChecked', 'selectOption', 'boundingBox', 'scrollIntoViewIfNeeded', 'dispatchEvent', 'hover']);
const CHAIN = new Set(['first', 'last', 'nth', 'locator', 'filter', 'getByRole', 'getByText', 'getByLabel', 'and', 'or']);
async function bringForward(locator) {
  await locator.first().evaluate((el) => window.koviTest?.showTabOf?.(el), undefined, { timeout: 5000 }).catch(() => {});
}
function reachable(locator) {
  return new Proxy(locator, {
    get(target, prop) {
      const v = target[prop];
      if (typeof v !== 'function') return v;
      if (REACH.has(prop)) return async (...args) => { await bringForward(target); return v.apply(target, args); };
      if (CHAIN.has(prop)) return (...args) => reachable(v.apply(target, args));
      return v.bind(target);
    },
  });
}
function withTabs(page) {
  return new Proxy(page, {
    get(target, prop) {
      const v = target[prop];
      if (typeof v !== 'function') return v;
      if (prop === 'locator' || prop.startsWith?.('getBy')) return (...args) => reachable(v.apply(target, args));
      if (['tap', 'click', 'fill', 'focus', 'press', 'type', 'check', 'selectOption'].includes(prop)) {
        return async (sel, ...args) => { await bringForward(target.locator(sel)); return v.call(target, sel, ...args); };
      }
      return v.bind(target);
    },
  });
}

export class Phone {
  static REFUSED = 'ws://127.0.0.1:9/refused';
  static async launch() {
    const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-gpu', '--disable-dev-shm-usage',
      // Only loopback resolves: the page's web-font host fails at once.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    // A page whose reply the harness made (KOVI_TEST_PAGE, or the policy
    // widened for a socket redirect) has no address space of its own; its
    // requests to loopback must not count as local-network access. Pages
    // served by the program come from loopback, where the check never applies.
    args.push('--disable-features=LocalNetworkAccessChecks,LocalNetworkAccessChecksWebSockets');
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args, timeout: 30000 });
    return new Phone(browser);
  }

  constructor(browser) { this.browser = browser; }

  // A fresh phone (new storage) with the probe installed; `colorScheme` 'dark' or 'light'.
  // `wsTarget`: where the page's sockets go instead of its own address (see
  // the probe), e.g. Phone.REFUSED; null for the real one.
  // `viewport` and `scale`: another phone (the default is 390x844 at scale 3).
  // `plain`: one of SECURE_NEEDS this browser lacks, so the page speaks the plain path.
  // `askStay`: the page asks whether to remember this phone once a scan pairs
  // it; else this phone answered "Only for now" for each code it opens with
  // before, so the question does not stand over the cards of other tests.
  async newPage({ colorScheme = 'dark', wsTarget = null, viewport = { width: 390, height: 844 }, scale = 3, plain = null,
    askStay = false } = {}) {
    this.context = await this.browser.newContext({
      viewport, hasTouch: true, isMobile: true, deviceScaleFactor: scale, colorScheme,
    });
    await this.context.exposeBinding('__koviCspViolation', (_source, v) => { cspViolations.push(v); });
    await this.context.addInitScript(pageProbe, wsTarget);
    if (!askStay) {
      await this.context.addInitScript(() => {
        try {
          const t = new URLSearchParams(location.hash.slice(1)).get('token') || new URLSearchParams(location.search).get('token') ||
            localStorage.getItem('kovi-token');
          if (t) localStorage.setItem('kovi-stay-declined', t);
        } catch { /* no storage: the page asks */ }
      });
    }
    if (plain) {
      if (!SECURE_NEEDS.includes(plain)) throw new Error(`no such need: ${plain}`);
      await this.context.addInitScript(withoutSecureNeed, plain);
    }
    // The probe's redirect of the page's sockets is the test's doing: the
    // page's policy, which allows its own origin only, is widened by exactly
    // that target, and every other directive still holds.
    if (wsTarget && !process.env.KOVI_TEST_PAGE) {
      const target = new URL(wsTarget);
      await this.context.route((u) => u.origin === ORIGIN && u.pathname === '/', async (r) => {
        const response = await r.fetch();
        const headers = response.headers();
        const policy = headers['content-security-policy'];
        if (policy) headers['content-security-policy'] = policy.replace(/(^|; )(connect-src [^;]*)/, (_m, lead, d) => `${lead}${d} ws://${target.host}`);
        await r.fulfill({ response, headers });
      });
    }
    // For trying a page that is not built into the program yet.
    if (process.env.KOVI_TEST_PAGE) {
      const body = readFileSync(process.env.KOVI_TEST_PAGE);
      await this.context.route((u) => u.origin === ORIGIN && u.pathname === '/',
        (r) => r.fulfill({ body, contentType: 'text/html; charset=utf-8' }));
    }
    this.page = withTabs(await this.context.newPage());
    // A missing element fails in seconds, not after half a minute.
    this.page.setDefaultTimeout(5000);
    this.cdp = await this.context.newCDPSession(this.page);
    return this.page;
  }

  async open(path) {
    await this.page.goto(ORIGIN + path, { waitUntil: 'load', timeout: 15000 });
    return this.page;
  }

  // Points the page's next sockets elsewhere (null: their own address again).
  // The page's policy lets only a target given to newPage() through.
  async setWsTarget(target) {
    await this.page.evaluate((t) => {
      window.__probe.wsTarget = t;
      sessionStorage.setItem('probe-ws-target', t || '');
    }, target);
  }

  async closePage() { await this.context?.close(); this.context = null; }
  async close() { await this.closePage(); await this.browser.close(); }

  // The probe's log since `from` (an index), optionally of one kind.
  async log(kind, from = 0) {
    const all = await this.page.evaluate((f) => window.__probe.log.slice(f), from);
    return kind ? all.filter((e) => e.kind === kind) : all;
  }
  // Waits until the page has drawn `n` more animation frames (at least
  // `minMs` from now): what a frame callback still had to send is sent then.
  async waitFrames(n = 3, minMs = 100) {
    const start = await this.page.evaluate(() => window.__probe.frames);
    await sleep(minMs);
    await this.page.waitForFunction((f) => window.__probe.frames >= f, start + n, { timeout: 15000 });
  }

  async logLength() { return this.page.evaluate(() => window.__probe.log.length); }
  // What the page sent as action records, over the socket or HTTP.
  async sent(from = 0) {
    return (await this.log(null, from)).filter((e) => e.kind === 'ws' || (e.kind === 'fetch' && e.url.startsWith('/api/')));
  }

  // `atMs`, a wall-clock time, becomes the event's own time, so that a
  // browser busy when it arrives still sees the finger's timing.
  touch(type, points, atMs) {
    return this.cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map((p) => ({ x: p.x, y: p.y, id: p.id ?? 0, radiusX: 4, radiusY: 4, force: 1 })),
      ...(atMs === undefined ? {} : { timestamp: atMs / 1000 }),
    });
  }

  // A timed gesture: `fingers` is a list of paths, one per finger, each a list
  // of points; all fingers go down together, then step through their paths
  // `stepMs` apart, then lift `holdMs` after the last step. Events go out on a
  // schedule of the wall clock, each without waiting for the page to take the
  // one before (as a finger does not wait), in order. `stampMs`: the steps
  // claim to be that far apart (their event times), however far apart they
  // are sent; a fast phone's events, slowed down so that none is merged.
  async gesture(fingers, { stepMs = 16, downMs = 0, holdMs = 0, stampMs = stepMs } = {}) {
    const at = (i) => fingers.map((path, id) => ({ ...path[Math.min(i, path.length - 1)], id }));
    const steps = Math.max(...fingers.map((p) => p.length));
    const t0 = Date.now();
    const sent = [this.touch('touchStart', at(0), t0)];
    let due = downMs, stamp = downMs;
    for (let i = 1; i < steps; i++) {
      due += stepMs;
      stamp += stampMs;
      await sleep(Math.max(0, t0 + due - Date.now()));
      sent.push(this.touch('touchMove', at(i), t0 + stamp));
    }
    due += holdMs;
    stamp += holdMs;
    await sleep(Math.max(0, t0 + due - Date.now()));
    sent.push(this.touch('touchEnd', [], t0 + stamp));
    await Promise.all(sent);
  }

  // Touch events on a schedule: [{at: ms from now, type, points}], sent in
  // order at their times without waiting for the page in between.
  async sequence(events) {
    const t0 = Date.now();
    const sent = [];
    for (const e of events) {
      await sleep(Math.max(0, t0 + e.at - Date.now()));
      sent.push(this.touch(e.type, e.points, t0 + e.at));
    }
    await Promise.all(sent);
  }

  // Taps the bar's tab for one group of cards ('pad', 'keys', 'media', 'screen').
  async showTab(name) {
    await this.page.locator(`[data-tab-btn="${name}"]`).tap();
    await waitFor(() => this.page.evaluate((n) => document.getElementById('app').getAttribute('data-tab') === n, name), `the ${name} tab`);
  }

  async tapAt(x, y, ms = 60) { await this.gesture([[{ x, y }]], { holdMs: ms }); }

  // The centre of an element in CSS pixels of the viewport, scrolled to the
  // middle of the screen (clear of the fixed dock) and checked to be what a
  // finger there touches.
  async centerOf(selector) {
    const r = await this.page.evaluate((sel) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      window.koviTest?.showTabOf?.(el);
      el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      const b = el.getBoundingClientRect();
      const x = b.left + b.width / 2, y = b.top + b.height / 2;
      const hit = document.elementFromPoint(x, y);
      return { x, y, box: { x: b.left, y: b.top, width: b.width, height: b.height }, hit: !!hit && (hit === el || el.contains(hit)) };
    }, selector);
    if (!r) throw new Error(`no ${selector}`);
    if (!r.hit) throw new Error(`${selector} is covered where a finger would touch it`);
    return r;
  }
}

// Laptop and phone for one test file; `options` go to Laptop.
export async function setup(options = {}) {
  const laptop = await new Laptop(options).start();
  const phone = await Phone.launch();
  return { laptop, phone, async close() { await phone.close().catch(() => {}); await laptop.close(); } };
}
