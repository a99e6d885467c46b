// Live video of the laptop's screen: the browser's own RTCPeerConnection,
// negotiated over the secure session, played in a muted inline <video>
// laid over the canvas. The canvas stays underneath as the surface for
// taps, zoom and pan, sized to the video's picture, so that every gesture
// maps onto the laptop exactly as on the pictures. Whenever the video is not
// up, the pictures go on as before.
import { $ } from './util.js';
import { t } from './i18n.js';
import { secure, ask, on } from './channel.js';

// A failed or ended stream is tried again while the viewer is on, after
// 10 s, then twice as long each time up to 5 min (a network where the video
// never connects costs one negotiation of a few kB that often); a laptop or
// browser without video is not.
const RETRY_MS = 10000;
const RETRY_MAX_MS = 300000;
// A stream not shown this long after the answer has not found a way.
const CONNECT_MS = 10000;
const STATS_MS = 1000;
// A loss-free link says so this seldom: each report is a sealed record.
const CLEAN_REPORT_MS = 5000;

let video = null;
let canvas = null;
let hooks = null;
let pc = null;
let up = false;
let wanted = null;    // { mon, w, h } while the viewer wants video
let remoteSet = false;
let early = [];       // the laptop's candidates before its offer is set
let retryTimer = 0;
let retryMs = RETRY_MS;
let connectTimer = 0;
let lastReport = 0;
let statsTimer = 0;
let lastStats = null;
let frameAge = 0;
let path = 'pictures';
let why = '';
let resizeTimer = 0;
const RESIZE_MS = 600;

export const videoUp = () => up;
export const videoState = () => ({ path, why, up, frameAge: Math.round(frameAge) });
const hasPeerConnection = () => typeof window.RTCPeerConnection === 'function';

// Which path the viewer uses, and why not the video.
function pathText() {
  const key = up ? 'pathVideo'
    : why === 'browser' ? 'pathNoBrowser'
    : why === 'plain' ? 'pathPlain'
    : why && why !== 'stopped' && why !== 'asking' ? (why.startsWith('laptop') ? 'pathNoLaptop' : 'pathFailed')
    : 'pathPictures';
  return t(key);
}

export function showPath() {
  const line = $('viewPath');
  if (line) line.textContent = t('viewPath') + ': ' + pathText();
}

function setPath(p, w) {
  path = p;
  why = w;
  showPath();
}

function showLine(shown) {
  const line = $('viewPath');
  if (line) line.hidden = !shown;
}

// The video's box is the canvas's, with the same zoom and pan.
function place() {
  if (!video || video.hidden) return;
  video.style.left = canvas.offsetLeft + 'px';
  video.style.top = canvas.offsetTop + 'px';
  video.style.width = canvas.offsetWidth + 'px';
  video.style.height = canvas.offsetHeight + 'px';
  video.style.transform = canvas.style.transform;
}

function close() {
  clearTimeout(connectTimer);
  clearInterval(statsTimer);
  statsTimer = 0;
  lastStats = null;
  if (pc) {
    pc.ontrack = pc.onicecandidate = pc.onconnectionstatechange = null;
    try { pc.close(); } catch (e) { /* already closed */ }
  }
  pc = null;
  remoteSet = false;
  early = [];
  if (video) {
    video.hidden = true;
    video.srcObject = null;
  }
  const was = up;
  up = false;
  if (was) hooks.down();
}

function fail(reason) {
  close();
  setPath('pictures', reason);
  clearTimeout(retryTimer);
  if (wanted && !reason.startsWith('laptop')) {
    retryTimer = setTimeout(() => { if (wanted) begin(); }, retryMs);
    retryMs = Math.min(RETRY_MAX_MS, retryMs * 2);
  }
}

function begin() {
  close();
  if (!wanted) return;
  setPath('pictures', 'asking');
  if (!ask({ rtc: 'start', mon: wanted.mon, w: wanted.w, h: wanted.h })) fail('session');
}

// The viewer wants video of `mon` at about `w` x `h` device pixels.
export function startVideo(mon, w, h) {
  clearTimeout(retryTimer);
  showLine(true);
  if (!hasPeerConnection()) {
    setPath('pictures', 'browser');
    return;
  }
  if (!secure) {
    setPath('pictures', 'plain');
    return;
  }
  wanted = { mon, w: Math.round(w), h: Math.round(h) };
  retryMs = RETRY_MS;
  begin();
}

export function stopVideo() {
  clearTimeout(retryTimer);
  const had = wanted;
  wanted = null;
  close();
  if (had) ask({ rtc: 'stop' });
  setPath('pictures', 'stopped');
  showLine(false);
}

function frameShown() {
  if (!up) {
    up = true;
    retryMs = RETRY_MS;
    clearTimeout(connectTimer);
    setPath('video', '');
    canvas.width = video.videoWidth || canvas.width;
    canvas.height = video.videoHeight || canvas.height;
    video.hidden = false;
    place();
    hooks.up();
    statsTimer = setInterval(readStats, STATS_MS);
  }
  hooks.frame();
}

function watchFrames() {
  if (typeof video.requestVideoFrameCallback === 'function') {
    const each = () => {
      if (!pc) return;
      frameShown();
      video.requestVideoFrameCallback(each);
    };
    video.requestVideoFrameCallback(each);
  } else {
    video.addEventListener('playing', frameShown, { once: true });
  }
}

async function onOffer(sdp) {
  close();
  const conn = new RTCPeerConnection({ iceServers: [] });
  pc = conn;
  conn.ontrack = (e) => {
    // Chromium's hint for its zero-delay path: each frame drawn as soon as
    // it is decoded, not smoothed onto a playout schedule.
    if (e.receiver && 'playoutDelayHint' in e.receiver) e.receiver.playoutDelayHint = 0;
    video.srcObject = e.streams && e.streams[0] ? e.streams[0] : new MediaStream([e.track]);
    const p = video.play();
    if (p && p.catch) p.catch(() => {});
    watchFrames();
  };
  conn.onicecandidate = (e) => {
    if (e.candidate && e.candidate.candidate) {
      ask({ rtc: 'ice', mline: e.candidate.sdpMLineIndex || 0, cand: e.candidate.candidate });
    }
  };
  conn.onconnectionstatechange = () => {
    if (pc === conn && (conn.connectionState === 'failed' || conn.connectionState === 'closed')) fail('connection');
  };
  try {
    await conn.setRemoteDescription({ type: 'offer', sdp });
    if (pc !== conn) return;
    remoteSet = true;
    for (const c of early.splice(0)) conn.addIceCandidate(c).catch(() => {});
    const answer = await conn.createAnswer();
    await conn.setLocalDescription(answer);
    if (pc !== conn) return;
    ask({ rtc: 'answer', sdp: conn.localDescription.sdp });
    connectTimer = setTimeout(() => { if (pc === conn && !up) fail('connection'); }, CONNECT_MS);
  } catch (e) {
    if (pc === conn) fail('negotiation');
  }
}

function onRtc(v) {
  if (!wanted) return;
  if (v.rtc === 'offer' && typeof v.sdp === 'string') onOffer(v.sdp);
  else if (v.rtc === 'ice' && typeof v.cand === 'string' && pc) {
    const c = { candidate: v.cand, sdpMLineIndex: v.mline | 0 };
    if (remoteSet) pc.addIceCandidate(c).catch(() => {});
    else early.push(c);
  } else if (v.rtc === 'still') {
    // The screen has not changed: the frame shown is the laptop's.
    if (up) hooks.alive();
  } else if (v.rtc === 'none') fail('laptop:' + (v.why || ''));
  else if (v.rtc === 'end') fail('ended:' + (v.why || ''));
}

// The badge's age of the shown frame, from the receiver's own numbers: the
// time the frames waited in the jitter buffer and took to decode, and half
// the link's round trip. The loss goes to the laptop, whose encoder slows.
async function readStats() {
  const conn = pc;
  if (!conn || !up) return;
  let report;
  try { report = await conn.getStats(); } catch (e) { return; }
  let rtp = null;
  let rtt = 0;
  report.forEach((s) => {
    if (s.type === 'inbound-rtp' && s.kind === 'video') rtp = s;
    if (s.type === 'candidate-pair' && s.nominated && s.currentRoundTripTime) rtt = s.currentRoundTripTime;
  });
  if (!rtp || conn !== pc) return;
  const prev = lastStats;
  lastStats = rtp;
  if (!prev) return;
  const emitted = (rtp.jitterBufferEmittedCount || 0) - (prev.jitterBufferEmittedCount || 0);
  const decoded = (rtp.framesDecoded || 0) - (prev.framesDecoded || 0);
  if (emitted > 0 && decoded > 0) {
    const buffered = ((rtp.jitterBufferDelay || 0) - (prev.jitterBufferDelay || 0)) / emitted;
    const decoding = ((rtp.totalDecodeTime || 0) - (prev.totalDecodeTime || 0)) / decoded;
    frameAge = (buffered + decoding + rtt / 2) * 1000;
    hooks.age(frameAge);
  }
  const lost = (rtp.packetsLost || 0) - (prev.packetsLost || 0);
  const got = (rtp.packetsReceived || 0) - (prev.packetsReceived || 0);
  const now = performance.now();
  if (lost + got > 0 && (lost > 0 || now - lastReport >= CLEAN_REPORT_MS)) {
    lastReport = now;
    ask({ rtc: 'loss', f: Math.max(0, lost) / (Math.max(0, lost) + got) });
  }
}

// The bytes the stream's transport carried both ways so far (0 without one).
export async function videoBytes() {
  if (!pc) return 0;
  let n = 0;
  (await pc.getStats()).forEach((s) => {
    if (s.type === 'transport') n += (s.bytesReceived || 0) + (s.bytesSent || 0);
  });
  return n;
}

// `h.up()`/`h.down()`: the video took the canvas's place, or gave it back;
// `h.frame()`: a new frame is shown; `h.alive()`: the frame shown is still
// the screen; `h.age(ms)`: the shown frame's age.
export function initVideo(h) {
  hooks = h;
  video = $('screenVideo');
  canvas = $('screen');
  if (!video || !canvas) return;
  video.muted = true;
  video.playsInline = true;
  if (typeof MutationObserver === 'function') {
    new MutationObserver(place).observe(canvas, { attributes: true, attributeFilter: ['style', 'width', 'height'] });
  }
  if (typeof ResizeObserver === 'function') new ResizeObserver(place).observe(canvas);
  video.addEventListener('resize', () => {
    if (!up || !video.videoWidth) return;
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    place();
  });
  window.addEventListener('resize', () => {
    place();
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(resized, RESIZE_MS);
  });
  on('rtc', onRtc);
  // A new session knows nothing of the last one's stream.
  on('lost', () => { if (wanted) fail('session'); });
  on('open', () => {
    clearTimeout(retryTimer);
    if (wanted) begin();
  });
}

// A view much larger or smaller than the stream's (the full view, a turned
// phone) asks for a stream of its own size.
function resized() {
  if (!wanted || !hooks.on()) return;
  const [w, h] = hooks.size();
  const far = (a, b) => Math.abs(a - b) > 0.25 * Math.max(a, b, 1);
  if (far(w, wanted.w) || far(h, wanted.h)) {
    wanted = { mon: wanted.mon, w: Math.round(w), h: Math.round(h) };
    begin();
  }
}
