// The keyboard card: text typed on the phone, special keys, sticky modifiers.
import { $ } from './util.js';
import { send } from './channel.js';

const MOD_ORDER = ['ctrl', 'alt', 'shift'];
const mods = new Set();
let kbd = null;
let kbdSent = '';       // what the laptop has been sent of the field's text
let kbdComposing = false;

// Characters as a person sees them: one Backspace removes one of these.
const graphemes = (typeof Intl === 'object' && Intl.Segmenter)
  ? ((seg) => (s) => Array.from(seg.segment(s), (g) => g.segment))(new Intl.Segmenter(undefined, { granularity: 'grapheme' }))
  : (s) => Array.from(s);

function setMod(name, on) {
  if (on) mods.add(name); else mods.delete(name);
  const btn = document.querySelector('[data-mod="' + name + '"]');
  btn.classList.toggle('on', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

function clearMods() {
  for (const m of MOD_ORDER) setMod(m, false);
}

// Typing is its own feedback on the laptop: this card toasts only failures.
const KBD = { quiet: true };

// One key, with the armed modifiers if any; the modifiers apply once.
function pressKey(name) {
  if (mods.size) {
    send('hotkey', { keys: MOD_ORDER.filter((m) => mods.has(m)).concat(name) }, KBD);
    clearMods();
  } else {
    send('key', { key: name }, KBD);
  }
}

// The laptop types at most 2048 bytes (UTF-8) of one record; a longer one
// would only be refused as too long for the socket, so it is cut here, on a
// character boundary.
const TYPE_MAX_BYTES = 2048;
function typedPart(text) {
  let out = '';
  let bytes = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (bytes > TYPE_MAX_BYTES) break;
    out += ch;
  }
  return out;
}

// Sends what changed since the last send: Backspaces for what the phone
// removed from the end of the common prefix, then the new text in one piece.
function syncKbd() {
  const before = graphemes(kbdSent);
  const now = graphemes(kbd.value);
  let same = 0;
  while (same < before.length && same < now.length && before[same] === now[same]) same++;
  const removed = before.length - same;
  const added = now.slice(same).join('');
  if (mods.size && removed === 0 && /^[A-Za-z0-9]$/.test(added)) {
    // A letter after Ctrl/Alt/Shift is a shortcut, not text: the laptop gets
    // the combination and the field forgets the letter.
    pressKey(added.toLowerCase());
    kbd.value = kbdSent;
    return;
  }
  for (let i = 0; i < removed; i++) send('key', { key: 'backspace' }, KBD);
  if (added) send('type', { text: typedPart(added) }, KBD);
  kbdSent = kbd.value;
}


export function initKeyboardCard() {
  kbd = $('kbd');
  kbd.addEventListener('compositionstart', () => { kbdComposing = true; });
  kbd.addEventListener('compositionend', () => { kbdComposing = false; syncKbd(); });
  kbd.addEventListener('input', (e) => {
    // Half a composition is never sent: the word arrives when the phone commits it.
    if (kbdComposing || e.isComposing) return;
    syncKbd();
  });
  kbd.addEventListener('keydown', (e) => {
    if (e.isComposing || kbdComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      syncKbd();
      pressKey('enter');
      kbd.value = '';
      kbdSent = '';
    } else if (e.key === 'Backspace' && kbd.value === '') {
      // Nothing left on the phone to remove: the laptop's text before it goes.
      e.preventDefault();
      pressKey('backspace');
    }
  });
  document.querySelectorAll('[data-key]').forEach((btn) => {
    btn.addEventListener('click', () => {
      const name = btn.getAttribute('data-key');
      const plain = mods.size === 0;
      pressKey(name);
      if (plain && name === 'backspace') {
        // The laptop lost the last character: so does the field, to stay in step.
        const g = graphemes(kbdSent);
        g.pop();
        kbdSent = g.join('');
        kbd.value = kbdSent;
      } else {
        // Keys that move or end the laptop's line leave the field's text behind.
        kbd.value = '';
        kbdSent = '';
      }
    });
  });
  // Combinations of their own (Alt+Tab, copy, paste…): the armed modifiers join them.
  document.querySelectorAll('[data-combo]').forEach((btn) => {
    btn.addEventListener('click', () => {
      let keys = [];
      try { keys = JSON.parse(btn.getAttribute('data-combo')); } catch (e) { keys = []; }
      if (!Array.isArray(keys) || !keys.length) return;
      const armed = MOD_ORDER.filter((m) => mods.has(m) && !keys.includes(m));
      send('hotkey', { keys: armed.concat(keys) }, KBD);
      clearMods();
    });
  });
  document.querySelectorAll('[data-mod]').forEach((btn) => {
    btn.addEventListener('click', () => setMod(btn.getAttribute('data-mod'), !mods.has(btn.getAttribute('data-mod'))));
  });
}
