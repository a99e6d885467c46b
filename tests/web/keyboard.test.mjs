// Typing from the phone: what the phone's keyboard does to the text field
// (plain keys, a composition, an autocorrect replacement, deletion) reaches
// the laptop exactly once and in order, and the key row with its sticky
// modifiers sends the right keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor } from './lib/harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

// The xdotool runs that typing and keys cause (pointer runs left out).
// The laptop's typing and key runs; texts typed one after the other are
// joined, for the laptop types a run of waiting texts in one go.
function keyRuns(laptop) {
  const runs = [];
  for (const r of laptop.runs().filter((r) => r[0] === 'type' || r[0] === 'key').map((r) => r.join(' '))) {
    const typed = 'type --delay 10 -- ';
    const last = runs.length - 1;
    if (r.startsWith(typed) && last >= 0 && runs[last].startsWith(typed)) runs[last] += r.slice(typed.length);
    else runs.push(r);
  }
  return runs;
}

// What a run list types into a plain text line: text appended, BackSpace
// removes one character; the line is what the laptop's focused field shows.
function lineAfter(runs) {
  let line = [];
  for (const r of runs) {
    if (r.startsWith('type --delay 10 -- ')) line.push(...Array.from(r.slice('type --delay 10 -- '.length)));
    else if (r === 'key BackSpace') line.pop();
  }
  return line.join('');
}

async function openPage(lang) {
  const { laptop, phone } = env;
  const page = await phone.newPage();
  if (lang) await page.addInitScript((l) => localStorage.setItem('kovi-lang', l), lang);
  await phone.open(`/?token=${laptop.token}`);
  await page.waitForFunction(() => koviTest.state().connected === true);
  laptop.clear();
  return page;
}

for (const lang of ['en', 'id']) {
  test(`typed text, a composition, an autocorrect replacement and deletion arrive once and in order (${lang})`, async () => {
    const { laptop, phone } = env;
    try {
      const page = await openPage(lang);
      const field = page.locator('#kbd');
      await field.focus();

      await page.keyboard.type('Hi, ');
      // An input method composes a word and commits it once: nothing of it
      // leaves the phone before the commit.
      await phone.cdp.send('Input.imeSetComposition', { text: 'ka', selectionStart: 2, selectionEnd: 2 });
      await phone.cdp.send('Input.imeSetComposition', { text: 'kaf', selectionStart: 3, selectionEnd: 3 });
      const during = (await phone.sent()).filter((e) => e.rec && e.rec.action === 'type').map((e) => e.rec.text);
      assert.deepEqual(during, ['H', 'i', ',', ' ']);
      await phone.cdp.send('Input.insertText', { text: 'kafé' });
      // Autocorrect: the phone replaces "teh" by "the".
      await page.keyboard.type(' teh');
      await page.evaluate(() => { const f = document.getElementById('kbd'); f.setSelectionRange(f.value.length - 3, f.value.length); });
      await phone.cdp.send('Input.insertText', { text: 'the' });
      // Voice input pastes a phrase, with an emoji.
      await phone.cdp.send('Input.insertText', { text: ' 👍🏽 ok' });
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Backspace');

      const want = 'Hi, kafé the 👍🏽 ';
      assert.equal(await field.inputValue(), want);
      await laptop.settle();
      const runs = keyRuns(laptop);
      assert.equal(lineAfter(runs), want, runs.join('\n'));
      // The committed word and the pasted phrase each went as one piece; the
      // replacement cost two Backspaces and the deletion of "ok" two more.
      const typed = (await phone.sent()).filter((e) => e.rec && e.rec.action === 'type').map((e) => e.rec.text);
      assert.ok(typed.includes('kafé'), typed.join('|'));
      assert.ok(typed.includes(' 👍🏽 ok'), typed.join('|'));
      assert.equal(runs.filter((r) => r === 'key BackSpace').length, 2 + 2);
    } finally {
      await env.phone.closePage();
    }
  });
}

test('deleting an emoji takes one Backspace on the laptop', async () => {
  const { laptop, phone } = env;
  try {
    const page = await openPage();
    await page.locator('#kbd').focus();
    await phone.cdp.send('Input.insertText', { text: 'a👍🏽' });
    await page.keyboard.press('Backspace');
    assert.equal(await page.locator('#kbd').inputValue(), 'a');
    await laptop.settle();
    assert.deepEqual(keyRuns(laptop), ['type --delay 10 -- a👍🏽', 'key BackSpace']);
  } finally {
    await env.phone.closePage();
  }
});

test('a paste longer than the laptop types goes as the part it types, and the session stays', async () => {
  const { laptop, phone } = env;
  try {
    const page = await openPage();
    await page.locator('#kbd').focus();
    // 3001 bytes: the laptop types 2048, whole characters.
    await phone.cdp.send('Input.insertText', { text: 'é'.repeat(1500) + 'x' });
    const typed = await waitFor(async () => (await phone.sent()).filter((e) => e.rec && e.rec.action === 'type'),
      'the pasted record');
    assert.deepEqual(typed.map((e) => e.rec.text), ['é'.repeat(1024)]);
    await phone.cdp.send('Input.insertText', { text: '!' });
    await waitFor(() => laptop.runs().some((r) => r.join(' ') === 'type --delay 10 -- !'), 'the next record typed', 60000);
  } finally {
    await env.phone.closePage();
  }
});

test('special keys, Enter in the field, and sticky modifiers for the next key', async () => {
  const { laptop, phone } = env;
  try {
    const page = await openPage('id');
    const tap = async (sel) => { const c = await phone.centerOf(sel); await phone.tapAt(c.x, c.y, 30); };
    for (const key of ['esc', 'tab', 'backspace', 'enter', 'left', 'up', 'down', 'right']) await tap(`[data-key="${key}"]`);
    await laptop.settle();
    assert.deepEqual(keyRuns(laptop), ['Escape', 'Tab', 'BackSpace', 'Return', 'Left', 'Up', 'Down', 'Right'].map((k) => `key ${k}`));

    laptop.clear();
    // Ctrl and Shift armed, then Left: one combination; the modifiers are
    // spent, so the next key is plain.
    await tap('[data-mod="ctrl"]');
    await tap('[data-mod="shift"]');
    assert.deepEqual(await page.$$eval('[data-mod].on', (b) => b.map((x) => x.getAttribute('data-mod'))), ['ctrl', 'shift']);
    await tap('[data-key="left"]');
    assert.deepEqual(await page.$$eval('[data-mod].on', (b) => b.length), 0);
    await tap('[data-key="right"]');
    // Ctrl, then a letter typed in the field: a shortcut, and the field keeps no "c".
    await tap('[data-mod="ctrl"]');
    await page.locator('#kbd').focus();
    await page.keyboard.type('c');
    assert.equal(await page.locator('#kbd').inputValue(), '');
    // A modifier tapped twice is off again.
    await tap('[data-mod="alt"]');
    await tap('[data-mod="alt"]');
    await page.locator('#kbd').focus();
    await page.keyboard.type('ok');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#kbd').inputValue(), '');
    await laptop.settle();
    assert.deepEqual(keyRuns(laptop), [
      'key ctrl+shift+Left', 'key Right', 'key ctrl+c',
      'type --delay 10 -- ok', 'key Return',
    ]);
  } finally {
    await env.phone.closePage();
  }
});

test('the keyboard card speaks both languages', async () => {
  const { phone } = env;
  try {
    const page = await openPage();
    const texts = () => page.evaluate(() => ({
      title: document.getElementById('tKbd').textContent,
      ph: document.getElementById('kbd').placeholder,
      aria: document.getElementById('kbd').getAttribute('aria-label'),
      back: document.querySelector('[data-key="backspace"]').getAttribute('aria-label'),
    }));
    assert.deepEqual(await texts(), { title: 'Keyboard', ph: 'Type here for the laptop', aria: 'Text for the laptop', back: 'Backspace' });
    await page.click('#langId');
    assert.deepEqual(await texts(), { title: 'Papan ketik', ph: 'Ketik di sini untuk laptop', aria: 'Teks untuk laptop', back: 'Hapus' });
  } finally {
    await phone.closePage();
  }
});

test('the keyboard card toasts only its failures; the other buttons still toast their acknowledgements', async () => {
  const { laptop, phone } = env;
  try {
    const page = await openPage();
    const from = await phone.logLength();
    await page.locator('#kbd').focus();
    await page.keyboard.type('hey');
    const tap = async (sel) => { const c = await phone.centerOf(sel); await phone.tapAt(c.x, c.y, 30); };
    await tap('[data-key="backspace"]');
    await tap('[data-mod="ctrl"]');
    await tap('[data-key="left"]');
    await tap('[data-key="enter"]');
    await laptop.settle();
    assert.deepEqual(keyRuns(laptop), ['type --delay 10 -- hey', 'key BackSpace', 'key ctrl+Left', 'key Return']);
    // Every acknowledgement has come back by now: none of them toasted.
    await phone.waitFrames(3, 300);
    assert.deepEqual((await phone.log('toast', from)).filter((e) => e.show).map((e) => e.text), [], 'no toast for typing');

    // A dock button beside it toasts as ever.
    await tap('nav [data-arg*="vol_up"]');
    await waitFor(async () => (await phone.log('toast', from)).some((e) => e.show && e.text === '✓ Volume up done'), 'the dock toast');

    // A failure of the card's own: the program gone, the key goes over HTTP and fails.
    await laptop.stopKovi();
    try {
      await waitFor(() => page.evaluate(() => koviTest.state().connected === false), 'the socket to close');
      const failFrom = await phone.logLength();
      await tap('[data-key="esc"]');
      await waitFor(async () => (await phone.log('toast', failFrom)).some((e) => e.show && e.text === 'Disconnected — check Wi-Fi & the server'),
        'the failure toast');
    } finally {
      await laptop.startKovi(laptop.token);
    }
  } finally {
    await env.phone.closePage();
  }
});

test('the keys remote users reach for: Super, Alt+Tab, Delete, F5, F11, lock, copy, cut, paste, select all; armed modifiers join them', async () => {
  const { laptop, phone } = env;
  try {
    const page = await openPage();
    const tap = async (sel) => { const c = await phone.centerOf(sel); await phone.tapAt(c.x, c.y, 30); };
    const from = await phone.logLength();
    const cases = [
      ['[data-key="super"]', { action: 'key', key: 'super' }, 'key super'],
      ['[data-combo=\'["alt","tab"]\']', { action: 'hotkey', keys: ['alt', 'tab'] }, 'key alt+Tab'],
      ['[data-key="delete"]', { action: 'key', key: 'delete' }, 'key Delete'],
      ['[data-key="f5"]', { action: 'key', key: 'f5' }, 'key F5'],
      ['[data-key="f11"]', { action: 'key', key: 'f11' }, 'key F11'],
      ['[data-key="lock"]', { action: 'key', key: 'lock' }, 'key XF86ScreenSaver'],
      ['[data-combo=\'["ctrl","c"]\']', { action: 'hotkey', keys: ['ctrl', 'c'] }, 'key ctrl+c'],
      ['[data-combo=\'["ctrl","x"]\']', { action: 'hotkey', keys: ['ctrl', 'x'] }, 'key ctrl+x'],
      ['[data-combo=\'["ctrl","v"]\']', { action: 'hotkey', keys: ['ctrl', 'v'] }, 'key ctrl+v'],
      ['[data-combo=\'["ctrl","a"]\']', { action: 'hotkey', keys: ['ctrl', 'a'] }, 'key ctrl+a'],
    ];
    for (const [sel] of cases) await tap(sel);
    // Shift armed, then Alt+Tab: switching back; Ctrl armed before Copy is not doubled.
    await tap('[data-mod="shift"]');
    await tap('[data-combo=\'["alt","tab"]\']');
    await tap('[data-mod="ctrl"]');
    await tap('[data-combo=\'["ctrl","c"]\']');
    assert.equal(await page.$$eval('[data-mod].on', (b) => b.length), 0, 'the modifiers are spent');
    await laptop.settle();
    const sent = (await phone.sent(from)).map((e) => e.rec);
    assert.deepEqual(sent, [...cases.map(([, rec]) => rec), { action: 'hotkey', keys: ['shift', 'alt', 'tab'] },
      { action: 'hotkey', keys: ['ctrl', 'c'] }]);
    assert.deepEqual(keyRuns(laptop), [...cases.map(([, , run]) => run), 'key shift+alt+Tab', 'key ctrl+c']);
  } finally {
    await phone.closePage();
  }
});
