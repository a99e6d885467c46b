// The channel to the laptop: the secure session, or the plain socket and
// HTTP. Records go out with send(), the session's questions with ask();
// what comes back is told as events:
//   'lost'                     it closed: what it held on the laptop is gone
//   'silent'                   open, but nothing heard for too long
//   'pong'                     a ping's acknowledgement
//   'devices' n, list, done; 'monitors' list, 'update' status   the session's answers
//   'token' t                  a new pairing code this phone asked for
//   'opened'                   it opened (either path)
//   'phones' list, done, error; 'phone' {id, key, name}; 'phoneRefused'   remembered phones
//   'open'                     the session is open (again)
//   'picture' {tag, jpeg}      a picture; 'still' (pushed) or 'same' (a question's answer): the screen has not changed
//   'media' m, 'volume' v, 'art' a   the media card's records (either path)
//   'clip' c                   the shared clipboard's answers (the session only)
//   'file' record, 'filePiece' {id, offset, data}   a file's records and pieces (file_send.js)
import { $, enc, events } from './util.js';
import { t } from './i18n.js';
import { token, forgetToken } from './token.js';
import { pairing, setPairing, pairExpired, setStatus, showLost, setOffline, toast, buzz } from './status.js';
import { phoneKey, dropPhoneKey, keyBytes } from './phone_key.js';

const bus = events();
export const on = bus.on;

// The session's cryptography, when this browser has what it needs; without
// it the page speaks the plain path (the token in every request) and says so.
export let secure = null;
const RETRY_MS = 1500;
// A refused token stays refused: each run of the laptop program makes a new
// one. Asked again only now and then.
const PAIR_RETRY_MS = 10000;
// The laptop closes a session whose handshake the token does not open with this code.
const REFUSED_CLOSE = 4403;
// Too many attempts with a phone's id from this address: asked again later, key kept.
const BUSY_CLOSE = 4429;
// The token was refused and this phone has a device key: the sessions open with the key.
let usePhone = false;
// Whether the session open now was opened with the device key.
export let viaPhone = false;
let ws = null;
let wsOk = false;
let wsGen = 0;
// The open session's two directions ({send, receive}); null on the plain path.
let sess = null;
// Acknowledgements still to come for quiet sends, by action: they show no toast.
const quietAcks = new Map();
// The tapped buttons' own labels, by action, oldest first: an acknowledgement
// names what the person tapped, not the action's wire name.
const ackLabels = new Map();
function takeLabel(action) {
  const q = ackLabels.get(action);
  return (q && q.length && q.shift()) || action;
}
// Actions a finger streams or the page sends by itself: no vibration.
const SILENT = new Set(['move', 'move_at', 'ping', 'button_up']);
// A link can stop without a close (a phone walking out of the Wi-Fi): the
// page is asked after every 2 s (latency.js), so this much silence on an
// open socket means it is lost.
const SILENT_MS = 2600;
const WATCH_MS = 200;
let heardAt = 0;
let linkLost = false;
let lostAfter = null;  // the silence that said so last, for the tests
let watchTimer = 0;
let watchedAt = 0;
// The session's clock: its records carry their send time in ms since the
// handshake completed, and the laptop drops what arrives over 2 s late.
let sessStart = 0;
// Taps while the session opens, sent once it is open (if still fresh).
const HELD_MS = 2000;
const STILL_CONNECTING_MS = 1000;
const held = [];
let heldTimer = 0;

// The session's library, or null where it cannot even load: its curve
// constants are BigInts at its top, and a browser without BigInt must still
// run the page, on the plain path. So it is loaded here, not imported.
let secureLib;
export function loadSecure() {
  if (secureLib === undefined) {
    try {
      // eslint-disable-next-line no-undef
      secureLib = require('./secure.js');
    } catch (e) {
      secureLib = null;
    }
  }
  return secureLib;
}

export function initChannel() {
  secure = (() => {
    try {
      const lib = loadSecure();
      return lib && lib.supported() ? lib : null;
    } catch (e) {
      return null;
    }
  })();
  $('plainCard').hidden = !!secure;
}

// What the tests read of the channel.
export function channelState() {
  return {
    connected: wsOk,
    socketOpen: !!ws && ws.readyState === WebSocket.OPEN,
    session: sess !== null,
    viaPhone,
    secure: secure !== null,
    linkLost,
    lostAfter,
    held: held.length,
  };
}

// The current socket takes sends and drops them (a phone going away).
export function muteSocket() {
  if (ws) ws.send = () => {};
}

function heard() {
  heardAt = performance.now();
  if (!linkLost) return;
  linkLost = false;
  setOffline(false);
  setStatus('connected');
}

function watch() {
  const now = performance.now();
  // A page the browser put to sleep (a hidden tab's timers run once a
  // second or less) heard nothing because it asked nothing: the link gets a
  // fresh wait, not an alarm on waking.
  if (now - watchedAt > 1000) heardAt = Math.max(heardAt, now);
  watchedAt = now;
  if (!channelOpen() || linkLost) return;
  const quiet = now - heardAt;
  if (quiet <= SILENT_MS) return;
  linkLost = true;
  lostAfter = Math.round(quiet);
  setOffline(true);
  bus.emit('silent');
  setStatus('connLost', 'err');
}

function timeLimit(ms) {
  return typeof AbortSignal === 'function' && AbortSignal.timeout ? AbortSignal.timeout(ms) : undefined;
}

// What the laptop says to the token, which a browser cannot read from a
// refused plain socket: "refused" (403), "accepted" (any other answer) or "down".
async function tokenVerdict() {
  try {
    const r = await fetch('/update?token=' + enc(token), { cache: 'no-store', signal: timeLimit(3000) });
    return r.status === 403 ? 'refused' : 'accepted';
  } catch (e) {
    return 'down';
  }
}

// In the session nothing goes out before the handshake has passed.
export const channelOpen = () => wsOk && ws && ws.readyState === WebSocket.OPEN && (!secure || !!sess);

// One JSON text to the laptop: sealed in the session, with its send time
// last, or as it is on the plain socket.
export function wireSend(json) {
  if (!sess) {
    ws.send(json);
    return;
  }
  const at = Math.max(0, Math.round(performance.now() - sessStart));
  ws.send(sess.send.seal(secure.jsonInner(json.slice(0, -1) + (json.length > 2 ? ',' : '') + '"t":' + at + '}')));
}

// Whether the current socket is still on its way to open: its handshake, or
// the connection itself.
const opening = () => !!ws && ((ws.readyState === WebSocket.OPEN && secure && !sess) || ws.readyState === WebSocket.CONNECTING);

function hold(action, data, quiet, label) {
  held.push({ action, data, quiet, label, at: performance.now() });
  if (heldTimer) return;
  heldTimer = setTimeout(() => {
    heldTimer = 0;
    if (held.length && !channelOpen()) toast(t('stillConnecting'));
  }, STILL_CONNECTING_MS);
}

// The session is open: what was tapped while it opened goes now, if fresh.
function sendHeld() {
  const since = performance.now() - HELD_MS;
  for (const h of held.splice(0)) if (h.at >= since) sendNow(h.action, h.data, h.quiet, h.label);
}

// A question to the session ({"get": ...}); false when there is none to ask.
export function ask(question) {
  if (!(sess && channelOpen())) return false;
  wireSend(JSON.stringify(question));
  return true;
}

// A plaintext of the session's own kind (a file's piece), sealed as it is;
// false without an open session.
export function sealedSend(plain) {
  if (!(sess && channelOpen())) return false;
  ws.send(sess.send.seal(plain));
  return true;
}

// Bytes the socket has yet to put on the wire: what a bulk sender waits on.
export const socketBuffered = () => (ws ? ws.bufferedAmount : 0);

// A record for either path's socket ({"get": ...} or the media card's own);
// false while the channel is down.
export function record(obj) {
  if (!channelOpen()) return false;
  wireSend(JSON.stringify(obj));
  return true;
}

// The cards' own records: the media card's (either path) and the shared
// clipboard's answers (the session only); false for any other.
function cardRecord(v) {
  for (const key of ['media', 'volume', 'art', 'clip']) {
    if (v[key] && typeof v[key] === 'object') {
      bus.emit(key, v[key]);
      return true;
    }
  }
  return false;
}

// `ok` false: the laptop did not carry it out (its desktop failed or did
// not answer in time); said even for a quiet action.
function ackArrived(action, ok = true) {
  if (action === 'ping') {
    bus.emit('pong');
    return;
  }
  const quiet = quietAcks.get(action) || 0;
  if (quiet > 0) quietAcks.set(action, quiet - 1);
  const label = quiet > 0 ? action : takeLabel(action);
  if (!ok) toast('✗ ' + label + ' ' + t('failed'));
  else if (quiet === 0) toast('✓ ' + label + ' ' + t('done'));
}

// What the session brings: acknowledgements, answers and pictures.
function onInner(inner) {
  if (!inner) return;
  if (inner.kind === 'picture') {
    bus.emit('picture', inner);
    return;
  }
  if (inner.kind === 'file') {
    bus.emit('filePiece', inner);
    return;
  }
  const v = inner.value;
  if (!v || typeof v !== 'object') return;
  if (typeof v.ack === 'string') ackArrived(v.ack, v.ok !== false);
  else if ('devices' in v) bus.emit('devices', v.devices, v.list, v.done);
  else if (typeof v.token === 'string') bus.emit('token', v.token);
  else if ('phones' in v) bus.emit('phones', v.phones, v.done, v.error);
  else if ('phone' in v) bus.emit('phone', v.phone);
  // The laptop answers with the body of "/monitors" under the key.
  else if ('monitors' in v) bus.emit('monitors', Array.isArray(v.monitors) ? v.monitors : v.monitors && v.monitors.monitors);
  else if ('update' in v) bus.emit('update', v.update);
  else if (typeof v.file === 'string') bus.emit('file', v);
  else if (cardRecord(v)) return;
  else if (v.frame === 'still' || v.frame === 'same') bus.emit(v.frame);
  else if (typeof v.rtc === 'string') bus.emit('rtc', v);
}

export function connect() {
  const gen = ++wsGen;
  if (ws) {
    try { ws.onclose = null; ws.close(); } catch (e) { /* already gone */ }
  }
  // The replaced socket's session and questions end with it.
  wsOk = false;
  sess = null;
  viaPhone = false;
  const phone = secure && (usePhone || !token) ? phoneKey() : null;
  const later = (ms) => setTimeout(() => { if (gen === wsGen) connect(); }, ms);
  let sock;
  try {
    // The session proves the token inside: none in its address.
    sock = phone ? new WebSocket('ws://' + location.host + '/ws', [secure.subprotocol, secure.phoneSubprotocol + phone.id])
      : secure ? new WebSocket('ws://' + location.host + '/ws', secure.subprotocol)
      : new WebSocket('ws://' + location.host + '/ws?token=' + enc(token));
  } catch (e) {
    wsOk = false;
    if (secure) {
      showLost();
      later(RETRY_MS);
    }
    // Plain, with no socket in this browser: every action goes over HTTP.
    return;
  }
  ws = sock;
  let opened = false;
  let refused = false;
  let hs = null;
  const up = () => {
    opened = true;
    wsOk = true;
    quietAcks.clear();
    linkLost = false;
    heardAt = watchedAt = performance.now();
    clearInterval(watchTimer);
    watchTimer = setInterval(watch, WATCH_MS);
    setOffline(false);
    ackLabels.clear();
    setPairing('');
    setStatus('connected');
    if (secure) {
      ask({ get: 'devices' });
      ask({ get: 'monitors' });
      bus.emit('open');
    }
    sendHeld();
    bus.emit('opened');
  };
  if (secure) sock.binaryType = 'arraybuffer';
  sock.onopen = () => {
    if (gen !== wsGen) return;
    if (!secure) {
      up();
      return;
    }
    try {
      hs = phone ? new secure.Handshake('initiator', secure.pskFromPhoneKey(keyBytes(phone.key)), { prologue: secure.phonePrologue(phone.id) })
        : new secure.Handshake('initiator', secure.pskFromToken(token));
      sock.send(hs.write());
    } catch (e) {
      sock.close();
    }
  };
  sock.onclose = async (ev) => {
    if (gen !== wsGen) return;
    wsOk = false;
    sess = null;
    linkLost = false;
    clearInterval(watchTimer);
    // Nothing goes out until a session opens again; the plain path has HTTP.
    setOffline(!!secure);
    held.length = 0;
    quietAcks.clear();
    ackLabels.clear();
    bus.emit('lost');
    if (phone && !opened && (refused || ev.code === REFUSED_CLOSE)) {
      // Forgotten on the laptop (or never known there): the key is no use.
      dropPhoneKey();
      usePhone = false;
      bus.emit('phoneRefused');
      pairExpired();
      later(PAIR_RETRY_MS);
      return;
    } else if (phone && !opened && ev.code === BUSY_CLOSE) {
      later(PAIR_RETRY_MS);
      return;
    } else if (secure && !phone && phoneKey() && (!token || (!opened && (refused || ev.code === REFUSED_CLOSE)))) {
      // The laptop restarted (a new token): this phone comes back with its key.
      usePhone = true;
      later(0);
      return;
    }
    if (!token) {
      setPairing('notPaired');
      later(PAIR_RETRY_MS);
      return;
    }
    if (opened) showLost();
    let verdict;
    if (secure) {
      // The session says it itself: a refused handshake, or no answer at all.
      verdict = refused || ev.code === REFUSED_CLOSE ? 'refused' : opened ? 'accepted' : 'down';
    } else {
      verdict = await tokenVerdict();
    }
    if (gen !== wsGen) return;
    if (verdict === 'refused') pairExpired();
    else if (verdict === 'accepted' && pairing === 'expired') setPairing('');
    if (pairing) {
      later(PAIR_RETRY_MS);
      return;
    }
    showLost();
    later(RETRY_MS);
  };
  sock.onerror = () => {
    try { sock.close(); } catch (e) { /* the close event follows */ }
  };
  sock.onmessage = (ev) => {
    if (gen !== wsGen) return;
    heard();
    if (!secure) {
      let msg;
      try { msg = JSON.parse(ev.data); } catch (e) { return; }
      if (msg && typeof msg.ack === 'string') ackArrived(msg.ack, msg.ok !== false);
      else if (msg && typeof msg === 'object') cardRecord(msg);
      return;
    }
    // Nothing but sealed binary messages belongs in a session.
    if (!(ev.data instanceof ArrayBuffer)) {
      sock.close();
      return;
    }
    const bytes = new Uint8Array(ev.data);
    if (!sess) {
      // The laptop's half of the handshake: it opens only under the same token.
      if (!hs || hs.read(bytes) === null) {
        refused = true;
        sock.close();
        return;
      }
      sess = hs.split();
      sessStart = performance.now();
      viaPhone = !!phone;
      hs = null;
      up();
      return;
    }
    const plain = sess.receive.open(bytes);
    if (!plain) {
      // Altered, replayed or out of order: the session is over.
      sock.close();
      return;
    }
    onInner(secure.readInner(plain));
  };
}

// `quiet`: the action's success shows no toast (its failures still do).
// `label`: what the toast calls it (the button's own text).
export function send(action, data = {}, { quiet = false, label = '' } = {}) {
  const streamed = action === 'move' || action === 'move_at';
  if (linkLost && channelOpen()) {
    // A release still goes (the laptop lets go however late it comes); the
    // rest is never played later: the laptop would drop it as late anyway.
    if (action === 'button_up') sendNow(action, data, quiet, label);
    else if (!streamed) toast(t('connLostToast'));
    return;
  }
  if (!SILENT.has(action)) buzz();
  if (secure && !channelOpen() && opening() && !pairing) {
    // A finger's stream is of the moment; a tap waits for the session.
    if (!streamed) hold(action, data, quiet, label);
    return;
  }
  sendNow(action, data, quiet, label);
}

function sendNow(action, data, quiet, label = '') {
  if (channelOpen()) {
    wireSend(JSON.stringify(Object.assign({ action }, data)));
    // Pointer records get no acknowledgement to be quiet about.
    if (quiet && action !== 'move_at') quietAcks.set(action, (quietAcks.get(action) || 0) + 1);
    else if (action !== 'move_at' && !SILENT.has(action)) {
      const q = ackLabels.get(action) || [];
      // Bounded: a laptop that never answers must not grow it without end.
      if (q.length < 64) q.push(label || action);
      ackLabels.set(action, q);
    }
    return;
  }
  if (secure) {
    // Never the token over plain HTTP: the session comes back by itself.
    if (!pairing) setStatus('disconnected', 'err');
    toast(t(pairing ? (pairing === 'expired' ? 'pairExpiredNote' : 'notPaired') : 'discToast'));
    return;
  }
  apiHttp(action, data, quiet, label || action);
}

async function apiHttp(action, data, quiet = false, label = action) {
  const body = Object.assign({}, data);
  delete body.token;
  body.token = token;  // last, after the action's own fields
  let reply;
  try {
    reply = await fetch('/api/' + enc(action), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  } catch (e) {
    if (!pairing) setStatus('disconnected', 'err');
    toast(t('discToast'));
    return;
  }
  if (reply.ok) {
    let done = true;
    try { done = (await reply.json()).ok !== false; } catch (e) { /* an older laptop's reply */ }
    if (!done) toast('✗ ' + label + ' ' + t('failed'));
    else if (!quiet) toast('✓ ' + label + ' ' + t('done'));
  } else if (reply.status === 403) {
    if (token) pairExpired(); else setPairing('notPaired');
    toast(t(token ? 'pairExpiredNote' : 'notPaired'));
  } else {
    forgetToken();
    if (!pairing) setStatus('wrongCode', 'err');
    toast(t('wrongCodeToast'));
  }
}
