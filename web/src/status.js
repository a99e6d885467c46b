// The status pill, the pairing note, toasts and the finger's buzz.
import { $ } from './util.js';
import { t } from './i18n.js';
import { forgetToken } from './token.js';

let statusKey = 'connecting';
let statusState = 'wait';
let toastTimer = 0;
// A lasting state that only a new pairing ends: "notPaired" (no token) or
// "expired" (the laptop answers and refuses the token); empty otherwise.
export let pairing = '';
// What the bar over everything says in each state that is not connected:
// what to do, where the state has its own note; the pill's text elsewhere.
const BAR_NOTE = {
  reconnecting: 'discToast',
  disconnected: 'discToast',
  connLost: 'connLostNote',
  wrongCode: 'wrongCodeToast',
  pairExpired: 'pairExpiredNote',
  notPairedShort: 'notPaired',
};
// While an update restarts the laptop, a lost socket is expected.
let updating = () => false;

export function setStatus(key, state) {
  statusKey = key;
  statusState = state || '';
  $('statusTx').textContent = t(key);
  const pill = $('status');
  pill.classList.remove('wait', 'warn', 'err');
  if (statusState) pill.classList.add(statusState);
  // Connected is the one state with no class: the page then rests.
  document.documentElement.classList.toggle('calm', !statusState);
  // Wherever the page is scrolled to, a state that is not "connected" shows.
  const bar = $('stateBar');
  const shown = statusState === 'warn' || statusState === 'err';
  bar.hidden = !shown;
  bar.className = 'statebar ' + statusState;
  if (shown) {
    $('stateBarTx').setAttribute('data-i18n', BAR_NOTE[key] || key);
    $('stateBarTx').textContent = t(BAR_NOTE[key] || key);
  }
}

// Where the tab bar sits below the header, in the page: while the state bar
// shows, the tab bar stops there when scrolled, below the bar's band.
export function followStateBar() {
  if (typeof ResizeObserver !== 'function') return;
  const header = document.querySelector('.top');
  new ResizeObserver(() => {
    const at = header.getBoundingClientRect().bottom + window.scrollY;
    if (at > 0) document.documentElement.style.setProperty('--tabs-at', Math.round(at) + 'px');
  }).observe($('stateBar'));
}

// The controls cannot reach the laptop: shown as unavailable.
export function setOffline(on) {
  document.body.classList.toggle('offline', on);
}

// The pill again in the language now chosen.
export function refreshStatus() {
  setStatus(statusKey, statusState || undefined);
}

export function setPairing(state) {
  pairing = state;
  const note = state === 'expired' ? 'pairExpiredNote' : state === 'notPaired' ? 'notPaired' : '';
  const card = $('pairCard');
  card.hidden = !note;
  // Without a token nothing on the remote can work: one screen that says how to pair.
  document.body.classList.toggle('unpaired', state === 'notPaired');
  if (note) {
    // Keyed, so that a language switch rewrites it with the rest.
    $('pairTx').setAttribute('data-i18n', note);
    $('pairTx').textContent = t(note);
    setStatus(state === 'expired' ? 'pairExpired' : 'notPairedShort', 'warn');
  }
}

export function pairExpired() {
  forgetToken();
  setPairing('expired');
}

export function lostWhileUpdating(fn) {
  updating = fn;
}

// The socket is lost: said on the pill unless a lasting state holds it.
export function showLost() {
  if (pairing) return;
  if (updating()) setStatus('updating', 'warn');
  else setStatus('reconnecting', 'err');
}

export function toast(text) {
  const el = $('toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 1400);
}

export function buzz() {
  try { if (navigator.vibrate) navigator.vibrate(8); } catch (e) { /* no vibration */ }
}
