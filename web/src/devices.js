// The devices holding a session with the laptop, under the pill: how many,
// and, once there is more than this phone, which addresses, with the two
// things to do about a stranger: end the other devices' sessions, or have
// the laptop make a new pairing code, which refuses the old one everywhere.
// Only the session asks either: the plain path's token could be a listener's.
import { $ } from './util.js';
import { t, fill } from './i18n.js';
import { secure, ask } from './channel.js';
import { keepToken } from './token.js';
import { toast } from './status.js';
import { rememberedAt, forgetPhone } from './phones.js';

let devices = 0;
let list = [];
// The step waiting for its confirmation, and the one asked and not answered
// yet: 'others', 'code' or ''.
let asking = '';
let pending = '';

const STEPS = {
  others: { record: 'disconnect_others', question: 'devOthersAsk', yes: 'devOthersYes', done: 'devOthersDone' },
  code: { record: 'new_pairing_code', question: 'devNewCodeAsk', yes: 'devNewCodeYes', done: 'devNewCodeDone' },
};

function entryItem(e) {
  const li = document.createElement('li');
  if (e.self) li.className = 'me';
  const addr = document.createElement('span');
  addr.className = 'addr';
  addr.textContent = e.address;
  const kind = document.createElement('span');
  kind.textContent = t(e.kind === 'secure' ? 'devSecure' : 'devPlain');
  li.append(addr, ' · ', kind);
  if (e.self) {
    const me = document.createElement('strong');
    me.textContent = t('devThis');
    li.append(' — ', me);
  }
  // A remembered phone at that address can be forgotten from here too.
  const phone = rememberedAt(e.address);
  if (phone) {
    const forget = document.createElement('button');
    forget.type = 'button';
    forget.className = 'btn devforget';
    forget.textContent = t('phoneForget');
    forget.setAttribute('aria-label', t('phoneForget') + ': ' + phone.name);
    forget.addEventListener('click', () => forgetPhone(phone.id));
    li.append(' ', forget);
  }
  return li;
}

function render() {
  const el = $('devTx');
  const shown = !!secure && devices > 0;
  el.hidden = !shown;
  el.classList.toggle('many', devices > 1);
  el.textContent = devices > 1 ? fill(t('devMany'), { n: devices }) : devices === 1 ? t('devOne') : '';
  const many = shown && devices > 1;
  $('devCard').hidden = !many;
  if (!many) asking = '';
  $('devList').replaceChildren(...(many ? list.map(entryItem) : []));
  $('devActs').hidden = !!asking;
  $('devAsk').hidden = !asking;
  $('devAskTx').textContent = asking ? t(STEPS[asking].question) : '';
  $('devYes').textContent = asking ? t(STEPS[asking].yes) : '';
  for (const id of ['devOthersBtn', 'devCodeBtn', 'devYes']) $(id).disabled = !!pending;
}

// `entries`: the laptop's list ({address, kind, self}); `done`: the step
// this record answers.
export function showDevices(n, entries, done) {
  if (typeof n === 'number' && n >= 0) devices = Math.floor(n);
  if (Array.isArray(entries)) list = entries.filter((e) => e && typeof e.address === 'string');
  if (done === STEPS.others.record && pending === 'others') {
    pending = '';
    toast(t(STEPS.others.done));
  }
  render();
}

// The laptop's new pairing code, sent inside this phone's session: the page
// goes on through the session, and the next one opens with it.
export function newPairingCode(fresh) {
  if (typeof fresh !== 'string' || !fresh) return;
  keepToken(fresh);
  if (pending === 'code') {
    pending = '';
    toast(t(STEPS.code.done));
  }
  render();
}

// The session is gone: so is this phone's count of it, and what it asked.
export function forgetDevices() {
  devices = 0;
  list = [];
  asking = '';
  pending = '';
  render();
}

function confirmStep(step) {
  asking = step;
  render();
  $('devNo').focus();
}

// The count and the list stay true without a poll of their own: the link
// probe asks the session for them every 2 s (latency.js).
export function initDevices() {
  $('devOthersBtn').addEventListener('click', () => confirmStep('others'));
  $('devCodeBtn').addEventListener('click', () => confirmStep('code'));
  $('devNo').addEventListener('click', () => {
    asking = '';
    render();
  });
  $('devYes').addEventListener('click', () => {
    const step = asking;
    if (!step) return;
    asking = '';
    if (ask({ action: STEPS[step].record })) pending = step;
    else toast(t('discToast'));
    render();
  });
}
