// What a person sees of the page's layout: a header of one height whatever
// the status says, a colour for each state, labels that fit at 360 px in both
// languages, a dock that covers nothing in use, a landscape layout, zoom.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor } from './lib/harness.mjs';

let env, laptop, phone, page;
before(async () => { env = await setup(); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
afterEach(async () => { await phone.closePage(); });

async function open({ width = 390, height = 844, lang = 'en', colorScheme = 'dark', scale = 3 } = {}) {
  page = await phone.newPage({ viewport: { width, height }, scale, colorScheme });
  await page.addInitScript((l) => localStorage.setItem('kovi-lang', l), lang);
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket');
  await waitFor(() => page.evaluate(() => !!document.querySelector('#monSel option[value="1"]')), 'the display list');
  return page;
}

// Every state the pill can show: [how to reach it, look].
const STATES = [
  ['koviTest.setStatus("connecting", "wait")', 'wait'],
  ['koviTest.setStatus("connected")', 'plain'],
  ['koviTest.setStatus("reconnecting", "err")', 'err'],
  ['koviTest.setStatus("disconnected", "err")', 'err'],
  ['koviTest.setStatus("wrongCode", "err")', 'err'],
  ['koviTest.setStatus("connLost", "err")', 'err'],
  ['koviTest.setStatus("updating", "warn")', 'warn'],
  ['koviTest.setPairing("notPaired")', 'warn'],
  ['koviTest.setPairing("expired")', 'warn'],
];

for (const width of [360, 390]) {
  test(`the header keeps one height in every state, and each look has its own colour (${width} px)`, async () => {
    for (const lang of ['en', 'id']) {
      await open({ width, lang });
      const heights = new Set(), tops = new Set(), colours = {};
      for (const [how, look] of STATES) {
        const m = await page.evaluate((code) => {
          // eslint-disable-next-line no-new-func
          new Function(code)();
          const pill = document.getElementById('status');
          const h = document.querySelector('header').getBoundingClientRect();
          const foot = document.querySelector('.tabs').getBoundingClientRect();
          const span = document.getElementById('statusTx');
          // Not paired, the page is one focused screen without the bar.
          return { h: h.height, foot: foot.height ? foot.top : null, colour: getComputedStyle(pill).color, text: span.textContent,
            cut: span.scrollWidth > span.clientWidth + 1, lines: Math.round(pill.getBoundingClientRect().height) };
        }, how);
        heights.add(m.h);
        if (m.foot !== null) tops.add(m.foot);
        assert.equal(m.cut, false, `${lang} ${width}: "${m.text}" fits its pill`);
        (colours[look] ??= new Set()).add(m.colour);
      }
      assert.equal(heights.size, 1, `${lang} ${width}: header heights ${[...heights]}`);
      assert.equal(tops.size, 1, `${lang} ${width}: what follows the header stays put`);
      const looks = Object.entries(colours);
      for (const [look, set] of looks) assert.equal(set.size, 1, `${look}: one colour`);
      assert.equal(new Set(looks.map(([, set]) => [...set][0])).size, looks.length, `a colour per look: ${JSON.stringify(looks.map(([l, c]) => [l, [...c]]))}`);
      await phone.closePage();
    }
  });
}

const TABS = ['pad', 'keys', 'media', 'screen', 'share'];

// Texts of the page's controls that do not fit their box, or whose words a
// line break cuts; and placeholders wider than their field.
function cutTexts() {
  const bad = [];
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const els = document.querySelectorAll('.btn, label, .pill span, h1, h2, .sub, .hint, .fps, .padmsg strong, .padmsg span, .foot > span, #pairTx');
  for (const el of els) {
    if (!visible(el)) continue;
    if (el.scrollWidth > el.clientWidth + 1) bad.push(`overflows: ${el.textContent.trim()}`);
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const re = /[^\s-]+/g;  // a line may break after a hyphen (melihat-lihat)
      for (let m = re.exec(n.data); m; m = re.exec(n.data)) {
        const r = document.createRange();
        r.setStart(n, m.index);
        r.setEnd(n, m.index + m[0].length);
        const lines = new Set(Array.from(r.getClientRects()).filter((b) => b.width > 0).map((b) => Math.round(b.top)));
        if (lines.size > 1) bad.push(`word cut: ${m[0]} in "${el.textContent.trim()}"`);
      }
    }
  }
  const ctx = document.createElement('canvas').getContext('2d');
  for (const f of document.querySelectorAll('input[placeholder]')) {
    if (!visible(f)) continue;
    const cs = getComputedStyle(f, '::placeholder');
    ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const room = f.clientWidth - parseFloat(getComputedStyle(f).paddingLeft) - parseFloat(getComputedStyle(f).paddingRight);
    const need = ctx.measureText(f.placeholder).width;
    if (need > room) bad.push(`placeholder cut: ${f.placeholder} (${Math.round(need)} of ${Math.round(room)})`);
  }
  return bad;
}

test('at 360 and 390 px every label fits or wraps between words, in both languages', async () => {
  for (const width of [360, 390]) {
    for (const lang of ['en', 'id']) {
      await open({ width, lang, height: width === 360 ? 780 : 844 });
      await page.evaluate(() => { koviTest.startScreen(); koviTest.setPairing('expired'); });
      assert.deepEqual(await inEachTab(cutTexts), [], `${width} px, ${lang}`);
      await phone.closePage();
    }
  }
});

test('zoom is the person\'s: the viewport allows it, and at 200% the grids reflow without overlapping', async () => {
  await open();
  const meta = await page.evaluate(() => document.querySelector('meta[name=viewport]').content);
  assert.doesNotMatch(meta, /user-scalable\s*=\s*(no|0)|maximum-scale/, meta);
  await phone.closePage();
  // 200% of a 390 px phone: 195 CSS pixels across.
  await open({ width: 195, height: 422, scale: 6, lang: 'id' });
  const overlaps = await inEachTab(() => {
    const out = [];
    for (const row of document.querySelectorAll('.row')) {
      const boxes = Array.from(row.children).map((c) => [c.textContent.trim(), c.getBoundingClientRect()]);
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const [a, b] = [boxes[i][1], boxes[j][1]];
          if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) out.push(`${boxes[i][0]} / ${boxes[j][0]}`);
        }
      }
      for (const [text, b] of boxes) if (b.right > row.getBoundingClientRect().right + 0.5) out.push(`${text} past its row`);
    }
    return out;
  });
  assert.deepEqual(overlaps, []);
  assert.deepEqual((await inEachTab(cutTexts)).filter((t) => !t.includes(': placeholder')), []);
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 195, 'no sideways scrolling');
});

// Runs `fn` in the page once with each group of cards forward; the findings joined.
async function inEachTab(fn) {
  const out = [];
  for (const tab of TABS) {
    await page.evaluate((n) => koviTest.showTab(n), tab);
    out.push(...(await page.evaluate(fn)).map((f) => `${tab}: ${f}`));
  }
  return out;
}

// The dock's bar on the screen.
const dockBox = () => page.evaluate(() => document.querySelector('.dock .bar').getBoundingClientRect().toJSON());

test('the dock is opaque enough to read over anything, and keyboard focus never lands under it', async () => {
  for (const colorScheme of ['dark', 'light']) {
    await open({ colorScheme });
    const alpha = await page.evaluate(() => {
      const bg = getComputedStyle(document.querySelector('.dock .bar')).backgroundColor;
      const m = /rgba?\(([^)]+)\)/.exec(bg);
      return m ? Number(m[1].split(',')[3] ?? 1) : 0;
    });
    assert.ok(alpha >= 0.9, `${colorScheme}: dock fill alpha ${alpha}`);
    const covered = [];
    let stops = 0;
    for (const tab of TABS) {
      await page.evaluate((n) => { koviTest.showTab(n); document.activeElement?.blur(); window.scrollTo(0, 0); }, tab);
      let first = null;
      for (let i = 0; i < 120; i++) {
        await page.keyboard.press('Tab');
        const f = await page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return null;
          const b = el.getBoundingClientRect();
          const d = document.querySelector('.dock .bar').getBoundingClientRect();
          const under = !el.closest('nav') && b.bottom > d.top && b.top < d.bottom && b.right > d.left && b.left < d.right;
          return { id: el.id || el.getAttribute('data-act') || el.textContent.trim().slice(0, 20), key: el.outerHTML.slice(0, 80), under };
        });
        if (!f) continue;
        if (f.key === first) break;
        first ??= f.key;
        stops++;
        if (f.under) covered.push(f.id);
      }
    }
    assert.ok(stops > 40, `${stops} focus stops`);
    assert.deepEqual(covered, [], `${colorScheme}: focused under the dock`);
    await phone.closePage();
  }
});

test('sideways, the dock stands beside the column and the whole touchpad fits the screen', async () => {
  for (const [width, height] of [[844, 390], [780, 360]]) {
    await open({ width, height });
    const m = await page.evaluate(() => {
      const pad = document.getElementById('pad');
      pad.scrollIntoView({ block: 'center', behavior: 'instant' });
      const p = pad.getBoundingClientRect(), app = document.getElementById('app').getBoundingClientRect();
      return { pad: p.toJSON(), app: app.toJSON(), vh: innerHeight };
    });
    const d = await dockBox();
    assert.ok(m.pad.top >= 0 && m.pad.bottom <= m.vh, `${width}x${height}: the pad ${JSON.stringify(m.pad)} fits ${m.vh}`);
    assert.ok(m.app.right <= d.left, `${width}x${height}: the column ends at ${m.app.right}, the dock starts at ${d.left}`);
    assert.ok(d.height <= height - 20 && d.top >= 0, `${width}x${height}: the dock ${JSON.stringify(d)}`);
    await phone.closePage();
  }
});

test('assistive technology: the pill is a live region, the picture has a name, small controls are 44 px, play and next look different', async () => {
  await open();
  const a = await page.evaluate(() => {
    const pill = document.getElementById('status');
    const size = (id) => { const b = document.getElementById(id).getBoundingClientRect(); return [b.width >= 44, b.height >= 44]; };
    koviTest.showTab('screen');
    document.getElementById('screenWrap').classList.add('pseudo');
    const close = size('exitFull');
    document.getElementById('screenWrap').classList.remove('pseudo');
    const icon = (key) => document.querySelector(`nav [data-arg*="${key}"] svg`).innerHTML;
    return { role: pill.getAttribute('role'), live: pill.getAttribute('aria-live'),
      canvas: document.getElementById('screen').getAttribute('aria-label'),
      en: size('langEn'), id: size('langId'), close,
      playIcon: icon('media_play'), nextIcon: icon('media_next') };
  });
  assert.equal(a.role, 'status');
  assert.equal(a.live, 'polite');
  assert.equal(a.canvas, 'Laptop screen — tap the picture to click there');
  assert.deepEqual([a.en, a.id, a.close], [[true, true], [true, true], [true, true]]);
  assert.notEqual(a.playIcon, a.nextIcon, 'Play/Pause and Next have their own glyphs');
  // Play/pause: a triangle and two bars.
  assert.equal((a.playIcon.match(/<path/g) || []).length, 3, a.playIcon);
  await page.locator('#langId').tap();
  assert.equal(await page.locator('#screen').getAttribute('aria-label'), 'Layar laptop — ketuk gambarnya untuk klik di situ');
  // The pill's own text is what a screen reader hears when it changes.
  assert.equal(await page.getByRole('status').filter({ hasText: 'Terhubung' }).count(), 1);
});
