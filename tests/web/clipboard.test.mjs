// The Share tab's clipboard in Chromium against the real program on Xvfb:
// a text sent from the page is what `xclip -o` reads, "Paste on laptop"
// presses the paste keys after it, a text set with xclip reaches the field
// and its Copy, which falls back to a long press where the browser refuses;
// and the plain path sends nothing.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setup, waitFor } from './lib/harness.mjs';

let env, page;
const dir = mkdtempSync(join(tmpdir(), 'kovi-clip-'));
before(async () => { env = await setup(); });
afterEach(async () => { await env?.phone.closePage(); });
after(async () => { await env?.close(); rmSync(dir, { recursive: true, force: true }); });

const xclipOut = () => {
  const r = spawnSync('/usr/bin/xclip', ['-selection', 'clipboard', '-out'], { env: { ...process.env, DISPLAY: env.laptop.display }, encoding: 'utf8' });
  return r.status === 0 ? r.stdout : null;
};
// xclip stays behind serving the text, in a session of its own.
function xclipIn(text) {
  const file = join(dir, 'in');
  writeFileSync(file, text);
  spawnSync('/bin/sh', ['-c', 'setsid /usr/bin/xclip -selection clipboard -in < "$1" >/dev/null 2>&1', 'sh', file],
    { env: { ...process.env, DISPLAY: env.laptop.display } });
}
const note = () => page.locator('#clipNote').textContent();
const clipRecords = async () => (await env.phone.sent()).filter((e) => e.rec && 'clip' in e.rec);

async function openConnected(options = {}) {
  page = await env.phone.newPage(options);
  await env.phone.open(`/#token=${env.laptop.token}`);
  await page.waitForFunction(() => koviTest.state().connected === true);
  await env.phone.showTab('share');
  return page;
}

test('a text goes to the laptop clipboard, and "Paste on laptop" presses the paste keys after it', async () => {
  await openConnected();
  // Longer than one of the page's records: it goes in parts.
  const text = 'Grüße 🎉 https://example.org/a?b=c\n'.repeat(800);
  await page.locator('#clipOut').fill(text);
  await page.locator('#clipSend').tap();
  await waitFor(() => xclipOut() === text, 'xclip to read the text', 10000);
  await waitFor(async () => (await note()) === await page.evaluate(() => koviTest.t('clipSet')), 'the note');
  const parts = (await clipRecords()).filter((e) => e.rec.clip === 'part');
  assert.ok(parts.length > 1, `${parts.length} parts`);
  assert.deepEqual(env.laptop.runs().filter((r) => r.includes('ctrl+v')), [], 'no paste keys for a plain send');

  const second = 'pasted: ünïcödé';
  await page.locator('#clipOut').fill(second);
  await page.locator('#clipPaste').tap();
  await waitFor(() => env.laptop.runs().some((r) => r.includes('ctrl+v')), 'the paste keys', 10000);
  // The keys went only once the clipboard held the text.
  assert.equal(xclipOut(), second);
  const order = (await env.phone.sent()).map((e) => e.rec && (e.rec.clip || e.rec.action)).filter((k) => k === 'set' || k === 'hotkey');
  assert.deepEqual(order.slice(-2), ['set', 'hotkey']);
});

test('the laptop clipboard reaches the field, and Copy copies it or asks for a long press', async () => {
  await openConnected();
  const text = 'on the laptop: «zwölf» 12 €\nsecond line';
  xclipIn(text);
  await waitFor(() => xclipOut() === text, 'xclip to hold the text');
  assert.equal(await page.locator('#clipCopy').isDisabled(), true);
  await page.locator('#clipGet').tap();
  await waitFor(async () => (await page.locator('#clipIn').inputValue()) === text, 'the laptop text in the field', 10000);
  assert.equal(await page.locator('#clipIn').isVisible(), true);
  // What the copy command takes: the field's whole text, selected on the tap.
  await page.evaluate(() => {
    window.__copied = [];
    document.addEventListener('copy', () => {
      const f = document.activeElement;
      window.__copied.push(f && f.id === 'clipIn' ? f.value.slice(f.selectionStart, f.selectionEnd) : null);
    });
  });
  await page.locator('#clipCopy').tap();
  assert.deepEqual(await page.evaluate(() => window.__copied), [text]);
  assert.equal(await note(), await page.evaluate(() => koviTest.t('clipCopied')));
  // A browser that refuses the command: the text stays selected for a long press, and the note says so.
  await page.evaluate(() => { document.execCommand = () => false; document.getElementById('clipIn').blur(); });
  await page.locator('#clipCopy').tap();
  assert.equal(await note(), await page.evaluate(() => koviTest.t('clipLongPress')));
  assert.deepEqual(await page.evaluate(() => { const f = document.getElementById('clipIn'); return [f.selectionStart, f.selectionEnd]; }), [0, text.length]);

  // An empty laptop clipboard says so, in the page's language.
  xclipIn('');
  await page.evaluate(() => koviTest.setLang('id'));
  await page.locator('#clipGet').tap();
  await waitFor(async () => (await note()) === await page.evaluate(() => koviTest.t('clipErrEmpty')), 'the empty note');
  assert.match(await note(), /Papan klip/);
});

test('too long a text is refused on the phone, and the plain path sends none', async () => {
  await openConnected();
  await page.evaluate(() => { document.getElementById('clipOut').value = 'x'.repeat((1 << 20) + 1); });
  await page.locator('#clipSend').tap();
  assert.equal(await note(), await page.evaluate(() => koviTest.t('clipErrTooLarge')));
  assert.deepEqual(await clipRecords(), []);
  await env.phone.closePage();

  await openConnected({ plain: 'BigInt' });
  await page.locator('#clipOut').fill('not for the air');
  await page.locator('#clipSend').tap();
  await page.locator('#clipGet').tap();
  assert.equal(await note(), await page.evaluate(() => koviTest.t('clipErrSecureOnly')));
  assert.deepEqual(await clipRecords(), []);
});

test('at 360 and 390 px the five tabs fit in one row, each at least 44 px, in both languages', async () => {
  for (const [width, lang] of [[360, 'en'], [360, 'id'], [390, 'en'], [390, 'id']]) {
    page = await env.phone.newPage({ viewport: { width, height: 780 } });
    await page.addInitScript((l) => localStorage.setItem('kovi-lang', l), lang);
    await env.phone.open(`/#token=${env.laptop.token}`);
    await page.waitForFunction(() => koviTest.state().connected === true);
    const tabs = await page.evaluate(() => Array.from(document.querySelectorAll('[data-tab-btn]')).map((b) => {
      const r = b.getBoundingClientRect();
      return { name: b.dataset.tabBtn, top: Math.round(r.top), w: r.width, h: r.height, fits: b.scrollWidth <= b.clientWidth + 1 };
    }));
    assert.deepEqual(tabs.map((t) => t.name), ['pad', 'keys', 'media', 'screen', 'share']);
    assert.ok(await page.evaluate(() => { const b = document.querySelector('.tabs'); return b.scrollWidth <= b.clientWidth; }),
      `${width} px, ${lang}: the bar does not scroll`);
    assert.equal(new Set(tabs.map((t) => t.top)).size, 1, `${width} px, ${lang}: one row ${JSON.stringify(tabs)}`);
    for (const t of tabs) assert.ok(t.w >= 44 && t.h >= 44 && t.fits, `${width} px, ${lang}: ${JSON.stringify(t)}`);
    await env.phone.showTab('share');
    assert.equal(await page.locator('#clipCard').isVisible(), true);
    assert.equal(await page.locator('#padCard').isVisible(), false);
    await env.phone.closePage();
  }
});

test('a desktop without a clipboard for KOVI, or without its tool, says so on the card', async () => {
  const { laptop } = env;
  // A Wayland session without data control (as one the portal serves, whose
  // Clipboard interface Debian 12 lacks), then X11 without xclip or xsel.
  for (const [extra, key] of [[{ WAYLAND_DISPLAY: 'kovi-test-none', XDG_SESSION_TYPE: 'wayland' }, 'clipErrUnsupported'],
    [{ PATH: laptop.tools }, 'clipErrMissingTool']]) {
    laptop.extraEnv = extra;
    await laptop.restartKovi();
    await openConnected();
    laptop.clear();
    await page.locator('#clipGet').tap();
    await waitFor(async () => (await note()) === await page.evaluate((k) => koviTest.t(k), key), `${key} after a get`, 10000);
    await page.locator('#clipOut').fill('nowhere to go');
    await page.locator('#clipPaste').tap();
    await waitFor(async () => (await note()) === await page.evaluate((k) => koviTest.t(k), key), `${key} after a set`, 10000);
    assert.deepEqual(laptop.runs().filter((r) => r.includes('ctrl+v')), [], 'no paste keys without the text');
    await env.phone.closePage();
  }
  laptop.extraEnv = {};
  await laptop.restartKovi();
});
