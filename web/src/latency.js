// The latency badge: round trips to the laptop and the picture's age.
// Each figure over the samples of the last LAG_WINDOW_MS: a round trip is a
// "ping" record on the socket to its acknowledgement, which the laptop sends
// in order behind the records before it; the picture's age, the time from a
// frame's request to its drawing (or its confirmation, unchanged); in the
// session, where pictures are pushed, from asking again what is watched to
// the answer.
import { $ } from './util.js';
import { t, fill } from './i18n.js';
import { channelOpen, wireSend, ask, on } from './channel.js';

const LAG_WINDOW_MS = 10000;
const PING_EVERY_MS = 500;
// Whatever the badge shows, the link is asked after this often: its silence
// is how a link lost without a close shows (channel.js).
const PROBE_EVERY_MS = 2000;
const pings = [];          // send times of the pings not yet answered, in order
const roundTrips = [];     // [{at, ms}]
const pictureAges = [];
let lagTimer = 0;
// In a session, when the link's probe was asked and not yet answered.
let probeAt = 0;
// Whether the viewer shows a picture, and how to ask the session for the
// picture's age: set by initLatency.
let screenOn = () => false;
let askAge = () => {};

// What the tests read of the badge.
export const latencyState = () => ({ pings: pings.length, roundTrips: roundTrips.length });

// Kept whether or not the badge shows: the viewer's Auto size follows them.
function lagSample(list, ms) {
  const now = performance.now();
  while (list.length && list[0].at < now - LAG_WINDOW_MS) list.shift();
  list.push({ at: now, ms });
}

// The link as the viewer's Auto size reads it: the p50 round trip and
// picture age of the last 10 s, null where nothing was measured.
export const linkFigures = () => ({ rttMs: percentile(roundTrips, 0.5), ageMs: percentile(pictureAges, 0.5) });

export function pictureAge(ms) {
  lagSample(pictureAges, ms);
}

// Nearest rank of the samples still inside the window; null with none.
function percentile(list, q) {
  const since = performance.now() - LAG_WINDOW_MS;
  while (list.length && list[0].at < since) list.shift();
  if (!list.length) return null;
  const v = list.map((s) => s.ms).sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.max(0, Math.ceil(q * v.length) - 1))];
}

export function pong() {
  const sent = pings.shift();
  if (sent !== undefined) lagSample(roundTrips, performance.now() - sent);
  showLag();
}

// The socket closed: its pings will never be answered.
export function forgetPings() {
  pings.length = 0;
  probeAt = 0;
}

function ping() {
  if (!channelOpen()) return;
  // A laptop that never answers pings (an older program) keeps no backlog.
  if (pings.length > 40) pings.shift();
  pings.push(performance.now());
  wireSend('{"action":"ping"}');
}

// In a session a question, answered as it arrives rather than behind input
// a slow desktop has yet to take; on the plain socket a ping.
function probe() {
  if (!channelOpen()) return;
  if (ask({ get: 'devices' })) {
    if (!probeAt) probeAt = performance.now();
    return;
  }
  if (!lagTimer) ping();
}

export function showLag() {
  const el = $('lagTx');
  const p50 = lagTimer ? percentile(roundTrips, 0.5) : null;
  $('lagBtn').textContent = p50 === null ? t('lagBtn') : fill(t('lagBtnMs'), { ms: String(Math.round(p50)) });
  if (!lagTimer) return;
  const fig = (v) => (v === null ? t('lagNone') : String(Math.round(v)));
  const age = screenOn() ? percentile(pictureAges, 0.5) : null;
  el.textContent = fill(t('lagText'), { p50: fig(percentile(roundTrips, 0.5)), p95: fig(percentile(roundTrips, 0.95)), age: fig(age) });
}

function setLag(on) {
  clearInterval(lagTimer);
  lagTimer = 0;
  roundTrips.length = 0;
  pictureAges.length = 0;
  if (on) {
    lagTimer = setInterval(() => { ping(); askAge(); showLag(); }, PING_EVERY_MS);
    ping();
  }
  $('lagBtn').setAttribute('aria-pressed', on ? 'true' : 'false');
  $('lagTx').hidden = !on;
  showLag();
}

export function initLatency(isScreenOn, askPictureAge) {
  screenOn = isScreenOn;
  setInterval(probe, PROBE_EVERY_MS);
  // The probe's answer (or the device list's own, which comes the same way)
  // times the session's round trip while no ping is sent.
  on('devices', () => {
    if (probeAt && !lagTimer) lagSample(roundTrips, performance.now() - probeAt);
    probeAt = 0;
  });
  askAge = askPictureAge;
  $('lagBtn').addEventListener('click', () => setLag(!lagTimer));
}
