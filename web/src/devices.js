// The devices holding a session with the laptop, under the pill.
import { $ } from './util.js';
import { t, fill } from './i18n.js';
import { secure, ask } from './channel.js';

const DEVICES_EVERY_MS = 5000;
let devices = 0;

export function showDevices(n) {
  if (typeof n === 'number' && n >= 0) devices = Math.floor(n);
  const el = $('devTx');
  el.hidden = !(secure && devices > 0);
  el.classList.toggle('many', devices > 1);
  el.textContent = devices > 1 ? fill(t('devMany'), { n: devices }) : devices === 1 ? t('devOne') : '';
}

// The session is gone: so is this phone's count of it.
export function forgetDevices() {
  devices = 0;
  showDevices();
}

export function initDevices() {
  setInterval(() => ask({ get: 'devices' }), DEVICES_EVERY_MS);
}
