// The shared clipboard: text to the laptop's clipboard (and pasted there
// with the desktop's paste keys), and the laptop's clipboard shown here to
// copy. Only in the secure session: the page never sends the text on the
// plain path, and the laptop refuses it there too.
//
// The page is no secure context on the Wi-Fi, so navigator.clipboard is
// missing: the copy selects the field and runs the copy command within the
// tap; a browser that refuses it gets told to long-press the text instead.
import { $ } from './util.js';
import { t } from './i18n.js';
import { buzz } from './status.js';
import * as channel from './channel.js';

// The most text either way, as the laptop bounds it.
export const CLIP_MAX = 1 << 20;
// Bytes per record: 12 KiB of base64, inside the laptop's 16 KiB a record.
const PART_BYTES = 9216;

const ERRORS = {
  unsupported: 'clipErrUnsupported',
  missing_tool: 'clipErrMissingTool',
  empty: 'clipErrEmpty',
  not_text: 'clipErrNotText',
  too_large: 'clipErrTooLarge',
  failed: 'clipErrFailed',
  bad: 'clipErrBad',
  busy: 'clipErrBusy',
  secure_only: 'clipErrSecureOnly',
};

let noteKey = '';
// The text on its way, until the laptop answers: 'set', or 'paste' when the
// paste keys follow. One at a time, so that an answer is always its own.
let sending = null;

function note(key) {
  noteKey = key;
  $('clipNote').textContent = key ? t(key) : '';
}

function base64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

// Whether the page may share the clipboard at all; says why not.
function sessionReady() {
  if (!channel.secure) {
    note('clipErrSecureOnly');
    return false;
  }
  if (!channel.channelOpen()) {
    note('discToast');
    return false;
  }
  return true;
}

function sendText(paste) {
  buzz();
  const text = $('clipOut').value;
  if (!text) return note('clipNothing');
  const bytes = new TextEncoder().encode(text);
  if (bytes.length > CLIP_MAX) return note('clipErrTooLarge');
  if (sending) return note('clipErrBusy');
  if (!sessionReady()) return;
  channel.record({ clip: 'begin', size: bytes.length });
  for (let at = 0; at < bytes.length; at += PART_BYTES)
    channel.record({ clip: 'part', data: base64(bytes.subarray(at, at + PART_BYTES)) });
  channel.record({ clip: 'set' });
  sending = paste ? 'paste' : 'set';
  note('clipSending');
}

function getText() {
  buzz();
  if (!sessionReady()) return;
  channel.record({ clip: 'get' });
}

function copyText() {
  const field = $('clipIn');
  if (field.hidden || !field.value) return;
  field.focus({ preventScroll: true });
  field.select();
  field.setSelectionRange(0, field.value.length);
  let copied = false;
  try { copied = document.execCommand('copy'); } catch (e) { /* refused */ }
  // Left selected when refused: the long press then offers Copy at once.
  note(copied ? 'clipCopied' : 'clipLongPress');
  if (copied) buzz();
}

// One of the laptop's answers, {"clip":{…}}.
export function showClip(c) {
  if (!c || typeof c !== 'object') return;
  if (typeof c.set === 'number') {
    const paste = sending === 'paste';
    sending = null;
    note('clipSet');
    if (paste) channel.send('hotkey', { keys: ['ctrl', 'v'] }, { label: t('clipPaste') });
  } else if (typeof c.text === 'string') {
    const field = $('clipIn');
    field.value = c.text;
    field.hidden = false;
    $('clipCopy').disabled = false;
    note('clipGot');
  } else if (typeof c.error === 'string') {
    if (c.of === 'set') sending = null;
    note(c.error === 'not_text' && c.of === 'set' ? 'clipErrNotTextSet' : ERRORS[c.error] || 'clipErrFailed');
  }
}

// The channel went down: answers on their way are lost with it.
export function forgetClip() { sending = null; }

export function refreshClip() { note(noteKey); }

export function initClipboardCard() {
  $('clipSend').addEventListener('click', () => sendText(false));
  $('clipPaste').addEventListener('click', () => sendText(true));
  $('clipGet').addEventListener('click', getText);
  $('clipCopy').addEventListener('click', copyText);
}
