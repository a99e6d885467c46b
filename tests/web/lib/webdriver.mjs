// The phone page in the two engines playwright-core does not drive from
// Debian's packages: WebKitGTK through its WebKitWebDriver (classic WebDriver
// over HTTP) and Firefox ESR through its own WebDriver BiDi socket. Both give
// the same few doings: open an address, run a function in the page, tap and
// drag a finger (touch where the engine offers it, else the mouse), type into
// an element. Each browser runs where `wrap` puts it (e.g. `ip netns exec`).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const VIEWPORT = { width: 390, height: 844 };

export const ENGINES = {
  webkit: { packageName: 'webkit2gtk-driver', program: '/usr/bin/WebKitWebDriver' },
  firefox: { packageName: 'firefox-esr', program: '/usr/bin/firefox-esr' },
};

// Why `engine` cannot run here, or null.
export function missing(engine) {
  const e = ENGINES[engine];
  if (!e) return `no engine named ${engine}`;
  if (!existsSync(e.program)) return `${e.program} is missing: install Debian's ${e.packageName} (scripts/setup-tests)`;
  if (engine === 'firefox' && typeof WebSocket !== 'function') return 'Node has no WebSocket (run it with --experimental-websocket)';
  return null;
}

export function engineVersion(engine) {
  if (engine === 'webkit') {
    const r = spawnSync('dpkg-query', ['-W', '-f', '${Version}', 'libwebkit2gtk-4.1-0'], { encoding: 'utf8' });
    return `WebKitGTK ${r.stdout.trim()}`;
  }
  return spawnSync(ENGINES.firefox.program, ['--version'], { encoding: 'utf8' }).stdout.trim();
}

function startProcess(cmd, args, env) {
  const child = spawn(cmd, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], env });
  child.out = '';
  child.stdout.on('data', (d) => { child.out += d; });
  child.stderr.on('data', (d) => { child.out += d; });
  child.exited = new Promise((resolve) => child.on('exit', resolve));
  process.on('exit', () => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } });
  return child;
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
  await child.exited;
}

async function until(fn, what, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => null);
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(50);
  }
}

// A finger's path as pointer actions of WebDriver (classic and BiDi share
// them): down at the first point, a move to each next one `stepMs` apart,
// up `holdMs` after the last.
function pointerActions(path, { stepMs = 16, holdMs = 60 } = {}) {
  const actions = [{ type: 'pointerMove', x: Math.round(path[0].x), y: Math.round(path[0].y), duration: 0 },
    { type: 'pointerDown', button: 0 }];
  for (const p of path.slice(1)) actions.push({ type: 'pointerMove', x: Math.round(p.x), y: Math.round(p.y), duration: stepMs });
  actions.push({ type: 'pause', duration: holdMs }, { type: 'pointerUp', button: 0 });
  return actions;
}

// The page's own pointer events for fingers the driver cannot give (several at
// once): dispatched at the element under each point, as a touch screen would.
function dispatchFingers(paths, stepMs, holdMs) {
  const at = (i) => paths.map((p) => p[Math.min(i, p.length - 1)]);
  const steps = Math.max(...paths.map((p) => p.length));
  const fire = (type, points) => points.forEach((pt, id) => {
    const target = document.elementFromPoint(pt.x, pt.y) || document.body;
    target.dispatchEvent(new PointerEvent(type, { pointerId: 100 + id, pointerType: 'touch', isPrimary: id === 0,
      clientX: pt.x, clientY: pt.y, bubbles: true, cancelable: true, composed: true, buttons: type === 'pointerup' ? 0 : 1 }));
  });
  return new Promise((resolve) => {
    fire('pointerdown', at(0));
    let i = 1;
    const step = () => {
      if (i < steps) { fire('pointermove', at(i)); i += 1; setTimeout(step, stepMs); return; }
      setTimeout(() => { fire('pointerup', at(steps - 1)); resolve(true); }, holdMs);
    };
    setTimeout(step, stepMs);
  });
}

class Browser {
  // Runs `fn` (a function, or its source) in the page with `args` (JSON values)
  // and gives back what it returned (JSON values), awaiting a promise.
  async evaluate(fn, ...args) {
    const text = await this.callJson(`(${fn}).apply(null, ${JSON.stringify(args)})`);
    return text === undefined ? undefined : JSON.parse(text);
  }

  // Polls `fn` in the page until it returns a truthy value.
  async waitFor(fn, what, ms = 10000, ...args) {
    return until(async () => this.evaluate(fn, ...args), what, ms);
  }

  // Several fingers at once, from the page's own events.
  async fingers(paths, { stepMs = 16, holdMs = 60 } = {}) {
    await this.evaluate(dispatchFingers, paths, stepMs, holdMs);
  }
}

// WebKitGTK's MiniBrowser, driven by WebKitWebDriver over HTTP.
export class WebKitPhone extends Browser {
  static async launch({ wrap = [], display, host = '127.0.0.1', port = 4444 }) {
    // MiniBrowser's toolbar holds its window at least 447 px wide; shrunk in
    // its own GTK style (the page's look is WebKit's, not GTK's), the window
    // takes a phone's width.
    const config = mkdtempSync(join(tmpdir(), 'kovi-webkit-'));
    mkdirSync(join(config, 'gtk-3.0'));
    writeFileSync(join(config, 'gtk-3.0', 'gtk.css'),
      '* { padding: 0; margin: 0; min-width: 0; min-height: 0; font-size: 4px; -gtk-icon-transform: scale(0.3); }\n');
    const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: config, HOME: config,
      WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1' };
    const cmd = [...wrap, ENGINES.webkit.program, `--port=${port}`, `--host=${host}`];
    const driver = startProcess(cmd[0], cmd.slice(1), env);
    const base = `http://${host}:${port}`;
    const phone = new WebKitPhone(driver, base, config);
    try {
      await until(async () => (await fetch(`${base}/status`, { signal: AbortSignal.timeout(2000) })).ok, 'WebKitWebDriver to answer', 15000);
      const r = await phone.request('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { args: ['--automation'] } } },
      }, '');
      phone.session = `/session/${r.sessionId}`;
      await phone.fitViewport();
    } catch (e) {
      await phone.close();
      throw e;
    }
    return phone;
  }

  constructor(driver, base, config) { super(); this.driver = driver; this.base = base; this.config = config; }

  async request(method, path, body, prefix = this.session) {
    const res = await fetch(this.base + prefix + path, {
      method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${json.value?.error}: ${json.value?.message}\n${this.driver.out.slice(-2000)}`);
    return json.value;
  }

  // The window sized so that the page's viewport is a phone's.
  async fitViewport() {
    let { width, height } = VIEWPORT;
    for (let i = 0; i < 4; i++) {
      await this.request('POST', '/window/rect', { width, height });
      const inner = await this.evaluate(() => [innerWidth, innerHeight]);
      if (inner[0] === VIEWPORT.width && inner[1] === VIEWPORT.height) return;
      width += VIEWPORT.width - inner[0];
      height += VIEWPORT.height - inner[1];
    }
    const inner = await this.evaluate(() => [innerWidth, innerHeight]);
    throw new Error(`the window gives a viewport of ${inner.join('x')}, not ${VIEWPORT.width}x${VIEWPORT.height}`);
  }

  async open(url) { await this.request('POST', '/url', { url }); }
  async url() { return this.request('GET', '/url'); }

  async callJson(expr) {
    const v = await this.request('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => ${expr}).then((v) => done(v === undefined ? undefined : JSON.stringify(v)),
          (e) => done({ error: String(e && e.stack || e) }));`,
      args: [],
    });
    if (v && typeof v === 'object' && v.error) throw new Error(`in the page: ${v.error}`);
    return v ?? undefined;
  }

  // One finger: WebKitGTK's driver gives a mouse (pointerType "mouse").
  async finger(path, opts) {
    await this.request('POST', '/actions', { actions: [{ type: 'pointer', id: 'finger', parameters: { pointerType: 'mouse' }, actions: pointerActions(path, opts) }] });
    await this.request('DELETE', '/actions');
  }

  async type(selector, text) {
    const el = await this.request('POST', '/element', { using: 'css selector', value: selector });
    const id = Object.values(el)[0];
    await this.request('POST', `/element/${id}/value`, { text });
  }

  async close() {
    if (this.session) await this.request('DELETE', '').catch(() => {});
    await stopProcess(this.driver);
    rmSync(this.config, { recursive: true, force: true });
  }
}

// Firefox ESR headless, driven over its WebDriver BiDi socket. `relay` makes
// the socket reachable from here when the browser runs elsewhere: given the
// browser's port, it returns the address to dial.
export class FirefoxPhone extends Browser {
  static async launch({ wrap = [], port = 9222, relay = async (p) => `127.0.0.1:${p}` }) {
    const profile = mkdtempSync(join(tmpdir(), 'kovi-firefox-'));
    // A quiet profile: no first-run pages, update checks or telemetry.
    writeFileSync(join(profile, 'user.js'), [
      ['browser.shell.checkDefaultBrowser', false], ['browser.startup.homepage_override.mstone', '"ignore"'],
      ['app.update.disabledForTesting', true], ['datareporting.policy.dataSubmissionEnabled', false],
      ['toolkit.telemetry.reportingpolicy.firstRun', false], ['browser.aboutwelcome.enabled', false],
      ['network.captive-portal-service.enabled', false], ['network.connectivity-service.enabled', false],
      ['browser.safebrowsing.update.enabled', false], ['extensions.update.enabled', false],
    ].map(([k, v]) => `user_pref("${k}", ${v});`).join('\n') + '\n');
    const cmd = [...wrap, ENGINES.firefox.program, '--headless', '--no-remote', '--profile', profile,
      `--remote-debugging-port=${port}`, 'about:blank'];
    // Its caches too stay in the profile, removed with it.
    const browser = startProcess(cmd[0], cmd.slice(1), { ...process.env, MOZ_HEADLESS: '1', HOME: profile, XDG_CACHE_HOME: join(profile, 'cache') });
    const phone = new FirefoxPhone(browser, profile);
    try {
      await until(async () => /WebDriver BiDi listening on/.test(browser.out), 'Firefox to open its BiDi socket', 30000);
      await phone.connect(`ws://${await relay(port)}/session`);
      await phone.command('session.new', { capabilities: {} });
      const tree = await phone.command('browsingContext.getTree', {});
      phone.context = tree.contexts[0].context;
      await phone.command('browsingContext.setViewport', { context: phone.context, viewport: VIEWPORT, devicePixelRatio: 3 });
    } catch (e) {
      await phone.close();
      throw e;
    }
    return phone;
  }

  constructor(browser, profile) { super(); this.browser = browser; this.profile = profile; this.nextId = 1; this.waiting = new Map(); }

  async connect(url) {
    this.ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
      this.ws.onopen = resolve;
      this.ws.onerror = () => reject(new Error(`no BiDi socket at ${url}\n${this.browser.out.slice(-2000)}`));
    });
    this.ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      const w = msg.id !== undefined && this.waiting.get(msg.id);
      if (!w) return;
      this.waiting.delete(msg.id);
      if (msg.type === 'error') w.reject(new Error(`BiDi ${w.method}: ${msg.error}: ${msg.message}`));
      else w.resolve(msg.result);
    };
  }

  command(method, params) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  async open(url) { await this.command('browsingContext.navigate', { context: this.context, url, wait: 'complete' }); }
  async url() {
    const tree = await this.command('browsingContext.getTree', { root: this.context });
    return tree.contexts[0].url;
  }

  async callJson(expr) {
    const r = await this.command('script.evaluate', {
      expression: `Promise.resolve().then(() => ${expr}).then((v) => v === undefined ? undefined : JSON.stringify(v))`,
      target: { context: this.context }, awaitPromise: true,
    });
    if (r.type === 'exception') throw new Error(`in the page: ${r.exceptionDetails.text}`);
    return r.result.type === 'string' ? r.result.value : undefined;
  }

  // One finger, a touch: Firefox's BiDi gives touch pointers (or, asked
  // for with `pointerType`, a mouse).
  async finger(path, opts = {}) {
    await this.command('input.performActions', { context: this.context,
      actions: [{ type: 'pointer', id: 'finger', parameters: { pointerType: opts.pointerType || 'touch' }, actions: pointerActions(path, opts) }] });
    await this.command('input.releaseActions', { context: this.context });
  }

  async type(selector, text) {
    await this.evaluate((s) => { document.querySelector(s).focus(); return true; }, selector);
    const actions = [];
    for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    await this.command('input.performActions', { context: this.context, actions: [{ type: 'key', id: 'keys', actions }] });
  }

  async close() {
    try { this.ws?.close(); } catch { /* gone */ }
    await stopProcess(this.browser);
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// The WebDriver key value of Enter, as `type` takes it.
export const ENTER = '\uE007';
