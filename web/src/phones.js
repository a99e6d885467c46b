// Remembered phones: once a session opens with the token, the page asks
// whether this phone stays paired when the laptop restarts; on "Yes" the
// laptop makes a device key for it (phone_key.js keeps it), with which the
// session opens again after a restart. The card lists the phones the laptop
// remembers, this one marked, each with a way to forget it, and says that
// the pairing belongs to this address.
import { $ } from './util.js';
import { t, fill } from './i18n.js';
import { secure, ask, viaPhone } from './channel.js';
import { token } from './token.js';
import { phoneKey, keepPhoneKey, dropPhoneKey } from './phone_key.js';
import { toast } from './status.js';

// The token whose session this phone answered "Only for now": asked again
// only after a new scan.
const DECLINED = 'kovi-stay-declined';
let list = [];
let known = false;
let asking = false;
let pending = false;
let mine = phoneKey();

function declined() {
  try { return localStorage.getItem(DECLINED) || ''; } catch (e) { return ''; }
}
function decline() {
  try { localStorage.setItem(DECLINED, token); } catch (e) { /* asked again next time */ }
}

// The name the laptop shows first; it can be changed in the card.
export function phoneName() {
  const ua = navigator.userAgent || '';
  if (/iPhone/.test(ua)) return 'iPhone';
  if (/iPad/.test(ua)) return 'iPad';
  if (/Android/.test(ua)) return /Mobile/.test(ua) ? 'Android phone' : 'Android tablet';
  return 'Phone';
}

const isMine = (e) => !!mine && e.id === mine.id;

function seenText(s) {
  if (typeof s !== 'number' || s <= 0) return '';
  try {
    return new Date(s * 1000).toLocaleString(document.documentElement.lang || undefined, {
      dateStyle: 'medium',
      timeStyle: 'short',
    });
  } catch (e) {
    return new Date(s * 1000).toISOString();
  }
}

function item(e) {
  const li = document.createElement('li');
  if (isMine(e)) li.className = 'me';
  const name = document.createElement('span');
  name.className = 'pname';
  name.textContent = e.name;
  const when = document.createElement('span');
  when.className = 'pseen';
  if (isMine(e)) {
    const me = document.createElement('strong');
    me.textContent = t('devThis');
    when.append(me);
  } else {
    when.textContent = fill(t('phoneSeen'), { when: seenText(e.lastSeen), address: e.address || '?' });
  }
  const forget = document.createElement('button');
  forget.type = 'button';
  forget.className = 'btn';
  forget.textContent = t('phoneForget');
  forget.setAttribute('aria-label', t('phoneForget') + ': ' + e.name);
  forget.addEventListener('click', () => forgetPhone(e.id));
  const text = document.createElement('div');
  text.append(name, when);
  li.append(text, forget);
  return li;
}

function render() {
  const on = !!secure;
  $('stayCard').hidden = !(on && asking);
  $('stayYes').disabled = $('stayNo').disabled = pending;
  const shown = on && known && list.length > 0;
  $('phonesCard').hidden = !shown;
  $('phoneList').replaceChildren(...(shown ? list.map(item) : []));
  const me = list.find(isMine);
  $('phoneRename').hidden = !(shown && me);
  if (me && document.activeElement !== $('phoneNameIn')) $('phoneNameIn').value = me.name;
  $('phonesNote').textContent = fill(t('phonesNote'), { address: 'http://' + location.host });
}

// The laptop's list; `error`: it has nowhere to keep phones.
export function showPhones(entries, done, error) {
  if (!Array.isArray(entries)) return;
  list = entries.filter((e) => e && typeof e.id === 'string' && typeof e.name === 'string');
  known = true;
  // Forgotten on the laptop meanwhile (its command line, or another phone).
  if (mine && !error && !list.some(isMine)) {
    dropPhoneKey();
    mine = null;
  }
  if (done === 'forget_phone') toast(t('phoneForgotten'));
  if (error) asking = false;
  render();
}

// The laptop made this phone's key.
export function phoneMade(p) {
  pending = false;
  asking = false;
  if (p && typeof p.id === 'string' && typeof p.key === 'string' && keepPhoneKey(p.id, p.key)) {
    mine = phoneKey();
    toast(t('stayDone'));
  } else if (p && typeof p.id === 'string') {
    // This browser keeps nothing: the laptop need not keep it either.
    ask({ action: 'forget_phone', id: p.id });
    toast(t('stayNotKept'));
  } else {
    toast(t('stayNotKept'));
  }
  render();
}

export function forgetPhone(id) {
  if (mine && mine.id === id) {
    dropPhoneKey();
    mine = null;
    decline();
  }
  if (!ask({ action: 'forget_phone', id })) toast(t('discToast'));
}

// A remembered phone last seen at `address`, for the list of devices.
export const rememberedAt = (address) => list.find((e) => e.address === address) || null;

// The session opened: the laptop's list, and the question once per pairing.
export function phonesOpened() {
  mine = phoneKey();
  known = false;
  ask({ get: 'phones' });
  asking = !viaPhone && !mine && !!token && declined() !== token;
  render();
}

// The devices connected changed: a phone remembered meanwhile may be among them.
let addresses = '';
export function phonesDevices(n, entries) {
  if (!Array.isArray(entries)) return;
  const now = entries.map((e) => e && e.address).join(' ');
  if (now === addresses) return;
  // The first list since the session opened: the phones were asked as it opened.
  const first = addresses === '';
  addresses = now;
  if (!first) ask({ get: 'phones' });
}

export function phonesLost() {
  addresses = '';
  known = false;
  pending = false;
  render();
}

export function phoneRefused() {
  mine = null;
  list = [];
  render();
}

export function phonesState() {
  return { phoneId: mine ? mine.id : '', asking, phonesKnown: known, phones: list.map((e) => ({ id: e.id, name: e.name, self: isMine(e) })) };
}

export function refreshPhones() {
  render();
}

export function initPhones() {
  $('stayYes').addEventListener('click', () => {
    if (pending) return;
    if (ask({ action: 'remember_phone', name: phoneName() })) pending = true;
    else toast(t('discToast'));
    render();
  });
  $('stayNo').addEventListener('click', () => {
    decline();
    asking = false;
    render();
  });
  $('phoneRename').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const name = $('phoneNameIn').value.trim();
    if (!mine || !name) return;
    if (!ask({ action: 'rename_phone', id: mine.id, name })) toast(t('discToast'));
    $('phoneNameIn').blur();
  });
  render();
}
