// An automated accessibility check of the page with axe-core, in the tests'
// Chromium: both schemes, both languages, 390 and 360 px wide, and a 390 px
// phone at 200% zoom; no serious or critical finding of the WCAG 2.2 A and
// AA rules and axe's best practices (zoom allowed among them).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { setup, waitFor } from './lib/harness.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

let env, laptop, phone;
before(async () => { env = await setup({ screen: '1920x1080x24' }); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
afterEach(async () => { await phone.closePage(); });

// The lowest contrast of each element's text against the backgrounds it
// can stand on: each stop of every gradient from the element out to the
// page, composited over the page's colour. Returns those under AA.
function gradientContrast(selectors) {
  const parse = (c) => { const m = /rgba?\(([^)]+)\)/.exec(c); if (!m) return null; const v = m[1].split(/[ ,/]+/).filter(Boolean).map(Number); return [v[0], v[1], v[2], v[3] ?? 1]; };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const lum = (c) => { const f = (x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)]; return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const out = [];
  for (const sel of selectors) {
    const el = document.querySelector(sel);
    if (!el) continue;
    const layers = [];
    for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
      const cs = getComputedStyle(e);
      // Gradients drawn small (a list's chevron) are marks, not what the text stands on.
      const small = /^(\d+(\.\d+)?px[ ,]*)+$/.test(cs.backgroundSize) && Math.max(...cs.backgroundSize.match(/\d+(\.\d+)?/g).map(Number)) < 24;
      const stops = small ? [] : (cs.backgroundImage.match(/rgba?\([^)]+\)/g) || []).map(parse);
      const colour = parse(cs.backgroundColor);
      layers.push({ stops, colour: colour && colour[3] > 0 ? colour : null });
      if (colour && colour[3] === 1 && !stops.length) break;
    }
    let grounds = [parse(getComputedStyle(document.body).backgroundColor)];
    for (const l of layers.reverse()) {
      if (l.colour) grounds = grounds.map((g) => over(l.colour, g));
      if (l.stops.length) grounds = grounds.flatMap((g) => l.stops.map((st) => over(st, g)));
    }
    const cs = getComputedStyle(el);
    const size = parseFloat(cs.fontSize), bold = Number(cs.fontWeight) >= 700;
    const need = size >= 24 || (bold && size >= 18.66) ? 3 : 4.5;
    const fg = parse(cs.color);
    const worst = Math.min(...grounds.map((g) => ratio(over(fg, g), g)));
    if (worst < need) out.push(`${sel} "${el.textContent.trim().slice(0, 30)}": ${worst.toFixed(2)}:1, needs ${need}`);
  }
  return out;
}

const CASES = [];
for (const colorScheme of ['dark', 'light']) {
  for (const lang of ['en', 'id']) {
    for (const [width, height, scale, what] of [[390, 844, 3, '390 px'], [360, 780, 3, '360 px'], [195, 422, 6, '390 px at 200%']]) {
      CASES.push({ colorScheme, lang, viewport: { width, height }, scale, name: `${colorScheme}, ${lang}, ${what}` });
    }
  }
}

for (const c of CASES) {
  test(`no serious or critical finding: ${c.name}`, async () => {
    const page = await phone.newPage({ colorScheme: c.colorScheme, viewport: c.viewport, scale: c.scale, askStay: true });
    await page.addInitScript((l) => localStorage.setItem('kovi-lang', l), c.lang);
    await phone.open(`/?token=${laptop.token}`);
    await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket');
    // Everything a person can meet at once: the viewer on with a picture,
    // the pairing note, the update card, a second device's list, the
    // question of remembering this phone and the remembered phones, one of
    // them among the devices.
    await page.locator('#stayCard').waitFor({ state: 'visible' });
    await waitFor(() => page.evaluate(() => koviTest.state().phonesKnown), 'the laptop\'s list of phones');
    await page.evaluate(() => {
      koviTest.showPhones([{ id: 'AAAAAAAAAAA', name: 'Pixel 7', added: 1767500000, lastSeen: 1767500000, address: '192.168.1.23' }]);
      document.getElementById('phonesCard').open = true;
      koviTest.startScreen();
      koviTest.setPairing('expired');
      koviTest.showDevices(2, [{ address: '127.0.0.1', kind: 'secure', self: true }, { address: '192.168.1.23', kind: 'plain', self: false }]);
      document.getElementById('updCard').hidden = false;
      document.getElementById('updTx').textContent = koviTest.fill(koviTest.t('updAvailable'), { v: '9.9', cur: '1.10' });
    });
    // A picture drawn: the canvas leaves its markup size.
    await waitFor(async () => (await page.evaluate(() => document.getElementById('screen').width)) !== 854, 'a frame');
    assert.equal(await page.locator('#devCard').isVisible(), true, 'the devices list is there to audit');
    assert.equal(await page.locator('#phoneList button').isVisible(), true, 'the remembered phones are there to audit');
    assert.equal(await page.locator('#devList button').isVisible(), true, 'a remembered phone among the devices');
    // Evaluated through the debugger, which the page's policy does not govern.
    await page.evaluate(AXE);
    // Each group of cards the bar brings forward, one at a time.
    const looked = [];
    for (const tab of ['pad', 'keys', 'media', 'screen', 'share']) {
      await page.evaluate((n) => koviTest.showTab(n), tab);
      const result = await page.evaluate((tags) => axe.run(document, { runOnly: { type: 'tag', values: tags } }), TAGS);
      const found = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.help}\n  ${v.nodes.slice(0, 5).map((n) => `${n.target.join(' ')}: ${n.failureSummary.replace(/\n/g, ' ')}`).join('\n  ')}`);
      assert.deepEqual(found, [], `${tab}: ${found.join('\n')}`);
      // axe leaves text on a gradient undecided: measured here against every
      // stop of each gradient behind it, over the page's own background.
      const undecided = result.incomplete.filter((r) => r.id === 'color-contrast').flatMap((r) => r.nodes.map((n) => n.target[0]));
      const weak = await page.evaluate(gradientContrast, undecided);
      assert.deepEqual(weak, [], weak.join('\n'));
      looked.push(...[...result.passes, ...result.incomplete, ...result.violations].map((r) => r.id));
    }
    // The check looked at the page: contrast and target sizes were measured.
    for (const rule of ['color-contrast', 'target-size', 'button-name', 'label']) assert.ok(looked.includes(rule), `axe ran ${rule}`);
  });
}
