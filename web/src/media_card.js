// The media card's player and volume, as the laptop reports them: what
// plays (its art only as the JPEG the laptop made), a position bar that
// seeks, the player's own buttons, and the output volume. With no player
// the card keeps its media keys; with no sound tool the slider is hidden
// and a line says why.
import { $ } from './util.js';
import { t, fill } from './i18n.js';
import { buzz } from './status.js';

// Throttle of the slider's records while a finger drags it.
const VOLUME_EVERY_MS = 120;

let record = () => false;  // sends one of the card's records; false when the channel is down
let media = null;          // the last {"media":…} with a player, else null
let mediaAt = 0;           // when it came (performance.now)
let lastMedia = null;
let volume = null;         // the last {"volume":…}
let artId = '';
let artUrl = null;
let seeking = false;
let dragging = false;
let volumeSent = 0;

function position() {
  if (!media) return 0;
  let p = media.position || 0;
  if (media.status === 'Playing') p += ((performance.now() - mediaAt) / 1000) * (media.rate || 1);
  return media.length > 0 ? Math.min(p, media.length) : p;
}

function clock(s) {
  s = Math.max(0, Math.floor(s));
  const m = Math.floor(s / 60);
  return m + ':' + String(s % 60).padStart(2, '0');
}

function drawPosition() {
  if (!media || seeking) return;
  const bar = $('mPos');
  bar.value = media.length > 0 ? String(Math.round((position() / media.length) * 1000)) : '0';
  $('mTime').textContent = media.length > 0 ? clock(position()) + ' / ' + clock(media.length) : '';
}

function clearArt() {
  if (artUrl) URL.revokeObjectURL(artUrl);
  artUrl = null;
  const img = $('mArt');
  img.removeAttribute('src');
  img.hidden = true;
}

export function showMedia(m) {
  lastMedia = m || null;
  media = m && m.bus && typeof m.player === 'string' ? m : null;
  mediaAt = performance.now();
  $('player').hidden = !media;
  $('mediaKeys').hidden = !!media;
  if (!media) {
    artId = '';
    clearArt();
    return;
  }
  $('mTitle').textContent = media.title || t('mediaNoTitle');
  $('mArtist').textContent = [media.artist, media.album].filter(Boolean).join(' — ');
  const state = media.status === 'Playing' ? 'mediaPlaying' : media.status === 'Paused' ? 'mediaPaused' : 'mediaStopped';
  $('mState').textContent = fill(t(state), { p: media.player });
  $('mPlay').setAttribute('aria-pressed', String(media.status === 'Playing'));
  $('mNext').disabled = !media.canNext;
  $('mPrev').disabled = !media.canPrevious;
  for (const id of ['mBack', 'mFwd', 'mPos']) $(id).disabled = !media.canSeek;
  if (media.art !== artId) {
    artId = media.art || '';
    clearArt();
    if (artId) record({ get: 'art', id: artId });
  }
  drawPosition();
}

export function showArt(a) {
  if (!a || a.id !== artId || !a.jpeg) return;
  let bytes;
  try {
    const bin = atob(a.jpeg);
    bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
  } catch (e) {
    return;
  }
  clearArt();
  artUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
  const img = $('mArt');
  img.src = artUrl;
  img.hidden = false;
}

export function showVolume(v) {
  volume = v || null;
  const known = !!v && typeof v.percent === 'number';
  $('volume').hidden = !known;
  const why = $('volWhy');
  why.hidden = !v || known;
  if (!v) return;
  if (!known) {
    why.textContent = v.why === 'none' ? t('volNone') : fill(t('volFailed'), { tool: v.tool });
    return;
  }
  if (!dragging) $('vLevel').value = String(v.percent);
  $('vRead').textContent = v.percent + '%';
  const mute = $('vMute');
  mute.setAttribute('aria-pressed', String(!!v.muted));
  mute.textContent = t(v.muted ? 'volUnmute' : 'volMute');
}

// The channel is open: the card asks to be told.
export function mediaOpened() {
  if (!document.hidden) record({ get: 'media' });
}

// The channel is gone: so is what it told.
export function forgetMedia() {
  showMedia(null);
  showVolume(null);
}

export function refreshMedia() {
  showMedia(lastMedia);
  showVolume(volume);
}

function command(what, extra = {}) {
  buzz();
  record(Object.assign({ media: what }, extra));
}

function sendVolume(final) {
  const now = performance.now();
  if (!final && now - volumeSent < VOLUME_EVERY_MS) return;
  volumeSent = now;
  record({ media: 'volume', percent: Number($('vLevel').value) });
}

export function initMediaCard(sendRecord) {
  record = sendRecord;
  $('mPlay').addEventListener('click', () => command('play_pause'));
  $('mNext').addEventListener('click', () => command('next'));
  $('mPrev').addEventListener('click', () => command('previous'));
  $('mBack').addEventListener('click', () => command('seek', { by: -10 }));
  $('mFwd').addEventListener('click', () => command('seek', { by: 10 }));
  const bar = $('mPos');
  bar.addEventListener('input', () => {
    seeking = true;
    if (media && media.length > 0) $('mTime').textContent = clock((bar.value / 1000) * media.length) + ' / ' + clock(media.length);
  });
  bar.addEventListener('change', () => {
    seeking = false;
    if (media && media.length > 0) command('seek', { to: (Number(bar.value) / 1000) * media.length });
  });
  const level = $('vLevel');
  level.addEventListener('input', () => {
    dragging = true;
    $('vRead').textContent = level.value + '%';
    sendVolume(false);
  });
  level.addEventListener('change', () => {
    dragging = false;
    sendVolume(true);
  });
  $('vMute').addEventListener('click', () => {
    if (volume && typeof volume.percent === 'number') command('mute', { muted: !volume.muted });
  });
  // Out of sight, the laptop stops reading the player and the sink for it.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) record({ media: 'unwatch' });
    else record({ get: 'media' });
  });
  setInterval(drawPosition, 500);
}
