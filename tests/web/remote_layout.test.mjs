// The remote's main job first: a compact header, the touchpad and its
// buttons on the first screen above the dock, the other cards one tap away,
// the special keys right above the typing field; and the small things a
// person trips on: names on buttons and toasts, a Previous-track key, the
// release notes, the picture's corners, the zoom's reset, a pan after a rest.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Laptop, Phone, sleep, waitFor } from './lib/harness.mjs';
import { paintRoot, openViewer, tapElement, waitForPicture } from './lib/screen.mjs';

let laptop, phone, page;
before(async () => {
  laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  paintRoot(laptop.display, [{ x: 0, y: 0, w: 1920, h: 1080, rgb: 0x204060 }, { x: 0, y: 0, w: 120, h: 40, rgb: 0xF0F0F0 }]);
  phone = await Phone.launch();
});
after(async () => { await phone?.close(); await laptop?.close(); });
afterEach(async () => { await phone.closePage(); });

async function openConnected(options = {}) {
  page = await phone.newPage(options);
  if (options.lang) await phone.context.addInitScript((l) => localStorage.setItem('kovi-lang', l), options.lang);
  await phone.open(`/?token=${laptop.token}`);
  await page.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 10000 });
  laptop.clear();
}

const box = (sel) => page.evaluate((s) => document.querySelector(s)?.getBoundingClientRect().toJSON() ?? null, sel);

test('portrait: a compact header, the whole touchpad and its buttons above the dock, each group one tap away', async () => {
  for (const [width, height] of [[390, 844], [360, 780], [360, 640]]) {
    await openConnected({ viewport: { width, height } });
    const name = `${width}x${height}`;
    const m = await page.evaluate(() => {
      const r = (el) => el.getBoundingClientRect().toJSON();
      const rows = Array.from(document.querySelectorAll('#padCard .row')).map(r);
      return { top: r(document.querySelector('.top')), pad: r(document.getElementById('pad')), rows,
        dock: r(document.querySelector('.dock .bar')), scrollY, vh: innerHeight };
    });
    assert.equal(m.scrollY, 0);
    assert.ok(m.top.height <= 60, `${name}: the header is ${m.top.height} px high`);
    assert.ok(m.pad.top >= 0 && m.pad.height >= 200, `${name}: the pad ${JSON.stringify(m.pad)}`);
    for (const row of m.rows) assert.ok(row.bottom <= m.dock.top, `${name}: a button row ${JSON.stringify(row)} above the dock at ${m.dock.top}`);
    // Filling the screen: what is left between the last row and the dock is small.
    assert.ok(m.dock.top - m.rows.at(-1).bottom <= 60, `${name}: ${m.dock.top - m.rows.at(-1).bottom} px unused above the dock`);

    // One tap per group; the others step aside.
    for (const [tab, shown, gone] of [['keys', ['#kbdCard', '#searchCard'], ['#padCard', '#mediaCard', '#screenCard']],
      ['media', ['#mediaCard'], ['#padCard', '#kbdCard', '#screenCard']],
      ['screen', ['#screenCard'], ['#padCard', '#kbdCard', '#mediaCard']],
      ['pad', ['#padCard'], ['#kbdCard', '#mediaCard', '#screenCard']]]) {
      const tabBox = await box(`[data-tab-btn="${tab}"]`);
      assert.ok(tabBox.height >= 44 && tabBox.width >= 44, `${name}: the ${tab} tab is ${tabBox.width}x${tabBox.height}`);
      await phone.tapAt(tabBox.x + tabBox.width / 2, tabBox.y + tabBox.height / 2);
      await waitFor(() => page.evaluate((s) => s.every((q) => document.querySelector(q).offsetHeight > 0), shown), `${name}: ${tab} shows ${shown}`);
      assert.deepEqual(await page.evaluate((s) => s.filter((q) => document.querySelector(q).offsetHeight > 0), gone), [], `${name}: ${tab} hides the rest`);
      assert.equal(await page.locator(`[data-tab-btn="${tab}"]`).getAttribute('aria-selected'), 'true');
    }
    await phone.closePage();
  }
});

test('the keys tab: Ctrl, Alt, Shift and the special keys in one strip right above the field, each 44 px', async () => {
  await openConnected();
  await phone.showTab('keys');
  const m = await page.evaluate(() => {
    const field = document.getElementById('kbd');
    const strip = field.previousElementSibling;
    return { field: field.getBoundingClientRect().toJSON(), strip: strip?.getBoundingClientRect().toJSON(),
      keys: Array.from(strip?.querySelectorAll('button') ?? []).map((b) => ({ t: b.textContent.trim(), h: b.offsetHeight, w: b.offsetWidth })) };
  });
  const labels = m.keys.map((k) => k.t);
  for (const k of ['Ctrl', 'Alt', 'Shift', 'Esc', 'Tab', 'Enter', '←', '→']) assert.ok(labels.includes(k), `${k} in the strip ${labels}`);
  assert.ok(m.strip.bottom <= m.field.top && m.field.top - m.strip.bottom <= 16, `the strip ${JSON.stringify(m.strip)} right above the field ${JSON.stringify(m.field)}`);
  assert.deepEqual(m.keys.filter((k) => k.h < 44 || k.w < 44), [], 'every key 44 px');
  // A modifier from the strip reaches the laptop with the next key.
  await page.locator('[data-mod="ctrl"]').tap();
  await page.locator('[data-key="left"]').tap();
  await laptop.settle();
  assert.deepEqual(laptop.runs(), [['key', 'ctrl+Left']]);
});

test('sideways there is no header: the bar shares the first line with the status', async () => {
  for (const [width, height] of [[844, 390], [780, 360]]) {
    await openConnected({ viewport: { width, height } });
    const m = await page.evaluate(() => ({
      logo: document.querySelector('.top .logo').getBoundingClientRect().height,
      title: document.querySelector('.top h1').getBoundingClientRect().height,
      tabs: document.querySelector('.tabs').getBoundingClientRect().toJSON(),
      pill: document.getElementById('status').getBoundingClientRect().toJSON(),
    }));
    assert.deepEqual([m.logo, m.title], [0, 0], `${width}x${height}: no logo or title`);
    assert.ok(Math.abs(m.tabs.top - m.pill.top) < m.tabs.height, `${width}x${height}: the pill ${JSON.stringify(m.pill)} beside the bar ${JSON.stringify(m.tabs)}`);
    assert.ok(m.pill.width >= 60, `${width}x${height}: the pill's text shows`);
    await phone.closePage();
  }
});

// Each tab button's middle is the button itself, not what lies over it.
const tabsInReach = () => page.evaluate(() => Array.from(document.querySelectorAll('[data-tab-btn]')).map((b) => {
  const r = b.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return { tab: b.dataset.tabBtn, top: Math.round(r.top), reached: !!hit && b.contains(hit) };
}));

test('sideways, scrolled to the touchpad, the tab bar stays whole in view', async () => {
  for (const [width, height] of [[844, 390], [780, 360]]) {
    await openConnected({ viewport: { width, height } });
    await page.evaluate(() => document.getElementById('pad').scrollIntoView({ block: 'center', behavior: 'instant' }));
    await page.waitForFunction(() => scrollY > 0);
    const tabs = await tabsInReach();
    assert.deepEqual(tabs.filter((t) => t.top < 0 || !t.reached), [], `${width}x${height}: ${JSON.stringify(tabs)}`);
    await phone.closePage();
  }
});

test('the state bar and the header never overlap: no pill shows through it, and the tab bar stays in reach below it', async () => {
  for (const [width, height] of [[390, 844], [844, 390]]) {
    for (const lang of ['en', 'id']) {
      await openConnected({ viewport: { width, height }, lang });
      await phone.showTab('keys');
      for (const where of ['top', 'keyboard']) {
        const name = `${width}x${height} ${lang} at the ${where}`;
        await page.evaluate((w) => (w === 'top' ? scrollTo(0, 0) : document.getElementById('kbd').scrollIntoView({ block: 'center', behavior: 'instant' })), where);
        await page.evaluate(() => koviTest.setStatus('connLost', 'err'));
        await waitFor(() => page.locator('#stateBar').isVisible(), `${name}: the bar`);
        const m = await page.evaluate(() => {
          const bar = document.getElementById('stateBar').getBoundingClientRect();
          const pill = document.getElementById('status');
          const p = pill.getBoundingClientRect();
          const overlaps = p.bottom > bar.top && p.top < bar.bottom && p.right > bar.left && p.left < bar.right;
          return { overlaps, opacity: Number(getComputedStyle(pill).opacity), barText: document.getElementById('stateBarTx').textContent };
        });
        assert.ok(m.barText.length > 0, name);
        assert.ok(!m.overlaps || m.opacity === 0, `${name}: the pill shows under the bar (opacity ${m.opacity})`);
        const tabs = await tabsInReach();
        assert.deepEqual(tabs.filter((t) => !t.reached), [], `${name}: ${JSON.stringify(tabs)}`);
      }
      await page.evaluate(() => koviTest.setStatus('connected'));
      assert.equal(await page.evaluate(() => Number(getComputedStyle(document.getElementById('status')).opacity)), 1, 'connected: the pill shows again');
      await phone.closePage();
    }
  }
});

test('at 360 px the media keys fill their rows evenly: no key alone on a line', async () => {
  for (const [width, height] of [[360, 780], [390, 844]]) {
    for (const lang of ['en', 'id']) {
      await openConnected({ viewport: { width, height }, lang });
      await phone.showTab('media');
      const lines = await page.evaluate(() => Array.from(document.querySelectorAll('#mediaKeys .row')).map((row) => {
        const perLine = new Map();
        for (const b of row.querySelectorAll('button')) perLine.set(b.offsetTop, (perLine.get(b.offsetTop) || 0) + 1);
        return [...perLine.values()];
      }));
      for (const counts of lines) assert.ok(counts.every((n) => n === counts[0]), `${width} px ${lang}: keys per line ${JSON.stringify(lines)}`);
      await phone.closePage();
    }
  }
});

const LABELS = [
  // [selector, English, Indonesian]
  ['#lagBtn', 'Lag', 'Jeda'],
  ['#screenOff', 'Hide screen', 'Tutup tampilan'],
  ['#screenFull', 'Full view', 'Tampilan penuh'],
  ['[data-arg*="media_play"]:not(nav *)', 'Play / Pause', 'Putar / Jeda'],
  ['[data-arg*="yt_play"]', 'Video play (K)', 'Putar video (K)'],
  ['[data-arg*="fullscreen"]', 'Video full screen (F)', 'Video layar penuh (F)'],
  ['[data-arg*="media_prev"]', 'Previous', 'Sebelumnya'],
];

test('labels say what they do in both languages; the footer names the version; the lag button shows the figure', async () => {
  for (const [lang, col] of [['en', 1], ['id', 2]]) {
    await openConnected({ lang });
    for (const row of LABELS) assert.equal((await page.locator(row[0]).textContent()).trim(), row[col], `${row[0]} in ${lang}`);
    const version = await waitFor(() => page.evaluate(() => koviTest.state().version), 'the version');
    await waitFor(async () => (await page.locator('#verTx').textContent()) === `KOVI v${version}`, `"KOVI v${version}" in the footer`);
    await page.locator('#lagBtn').tap();
    const word = LABELS[0][col];
    await waitFor(async () => new RegExp(`^${word} \\d+ ms$`).test(await page.locator('#lagBtn').textContent()), `"${word} N ms" on the button`);
    await phone.closePage();
  }
});

test('toasts name the tapped button; Update now says no "done" before anything is; Previous presses XF86AudioPrev', async () => {
  await openConnected({ lang: 'id' });
  let from = await phone.logLength();
  await page.locator('[data-arg*="media_prev"]').tap();
  await laptop.settle();
  assert.deepEqual(laptop.runs(), [['key', 'XF86AudioPrev']]);
  await waitFor(async () => (await phone.log('toast', from)).some((e) => e.show && e.text === '✓ Sebelumnya dijalankan'), 'the toast in the button\'s name');

  await phone.closePage();
  await openConnected();
  from = await phone.logLength();
  // The laptop has no update to offer: the card is shown and its button pressed by hand.
  await page.evaluate(() => {
    document.getElementById('updCard').hidden = false;
    document.getElementById('updBtn').disabled = false;
    document.getElementById('updBtn').click();
  });
  await waitFor(async () => (await phone.sent(from)).some((e) => e.text?.includes('"update"')), 'the update record');
  // Its acknowledgement has come back once a later tap's has.
  await page.locator('nav [data-arg*="vol_up"]').tap();
  await waitFor(async () => (await phone.log('toast', from)).some((e) => e.show && e.text === '✓ Volume up done'), 'the later toast');
  const toasts = (await phone.log('toast', from)).filter((e) => e.show).map((e) => e.text);
  assert.deepEqual(toasts.filter((t) => /update/i.test(t)), [], `no toast for the update: ${toasts}`);
});

test('the update card offers no dead link: its notes button shows only with notes', async () => {
  await openConnected();
  assert.equal(await page.locator('#updCard a[href]').count(), 0, 'no address to open');
  assert.equal(await page.locator('#updNotesBtn').isHidden(), true, 'no notes, no button');
});

test('the picture has square corners inside a rounded frame; zoomed, it shows its zoom and a reset; a pan after a rest is no drag', async () => {
  page = await openViewer(phone, laptop.token);
  await tapElement(phone, '#screenOn');
  await waitForPicture(page, 960, 540, [[10, 10, 0xF0F0F0]]);
  const look = await page.evaluate(() => ({
    pic: getComputedStyle(document.getElementById('screen')).borderTopLeftRadius,
    frame: getComputedStyle(document.getElementById('screenWrap'), '::before').borderTopLeftRadius,
  }));
  assert.deepEqual(look, { pic: '0px', frame: '18px' });
  // The laptop's top-left corner (its menu) is drawn whole: a finger there finds its white.
  const corner = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const r = c.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + 1, r.top + 1);
    return hit === c;
  });
  assert.ok(corner, 'the picture\'s very corner is the picture');

  assert.equal(await page.locator('#zoomReset').isHidden(), true, 'no badge at 1x');
  await page.evaluate(() => koviTest.setZoom({ zoom: 2, panX: 0, panY: 0 }));
  await waitFor(async () => !(await page.locator('#zoomReset').isHidden()), 'the zoom badge');
  assert.match(await page.locator('#zoomReset').textContent(), /^2\.0×/);

  // A finger rests 700 ms, then moves: the picture pans, the laptop's button stays up.
  // The middle of the frame: the zoomed canvas box is twice its size now.
  const r = await page.evaluate(() => document.getElementById('screenWrap').getBoundingClientRect().toJSON());
  const x = r.x + r.width / 2, y = r.y + r.height / 2;
  const from = await phone.logLength();
  const moves = Array.from({ length: 10 }, (_, i) => ({ at: 700 + 16 * (i + 1), type: 'touchMove', points: [{ x: x - 8 * (i + 1), y }] }));
  await phone.sequence([{ at: 0, type: 'touchStart', points: [{ x, y }] }, ...moves, { at: 900, type: 'touchEnd', points: [] }]);
  await waitFor(() => page.evaluate(() => koviTest.state().panX < 0), 'the pan');
  await laptop.settle();
  const sent = (await phone.sent(from)).map((e) => e.text || '');
  assert.deepEqual(sent.filter((t) => /button_down|"mousedown"/.test(t)), [], 'no press on the laptop');
  assert.deepEqual(laptop.runs().filter((run) => run.includes('mousedown')), [], 'no drag on the laptop');

  await tapElement(phone, '#zoomReset');
  await waitFor(() => page.evaluate(() => koviTest.state().zoom === 1), 'the reset to 1x');
  assert.equal(await page.locator('#zoomReset').isHidden(), true);
});
