// Photos and files to the laptop, one after the other, only over the secure
// session: "start" with the name and size, then sealed pieces in order, then
// "end" with the SHA-256; the laptop answers every piece, and no more than
// WINDOW bytes go unanswered, so input records never queue behind a file on
// the socket (the records: src/control/file_receive.hpp). And the other way:
// the laptop's newest downloads listed, one fetched at a time, each piece
// acknowledged, its digest checked, then saved through a Blob download
// (src/control/file_offer.hpp).
import { $ } from './util.js';
import { t, fill } from './i18n.js';

const PIECE = 60 * 1024;
const WINDOW = 4 * PIECE;
// Bytes the browser may hold unsent on the socket before the next piece.
const BUFFERED = PIECE;
const BUSY_WAIT_MS = 15;

let ch = null;  // the channel's exports
let lib = null;  // the session's library, for the digest and the pieces
const queue = [];
let now = null;  // the file on its way
let down = null;  // the file on its way from the laptop
let lastId = 0;
// What the tests read: the last file's outcome and the largest unanswered run.
let last = null;
let maxUnanswered = 0;

export const fileSendState = () => ({
  sending: now ? { name: now.file.name, sent: now.sent, acked: now.acked, size: now.file.size } : null,
  fetching: down ? { name: down.name, got: down.got, size: down.size } : null,
  queued: queue.length,
  last,
  maxUnanswered,
});

function units(bytes) {
  if (bytes < 1024) return bytes + ' B';
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
  if (bytes < 1024 * 1024 * 1024) return (bytes / 1024 / 1024).toFixed(1) + ' MB';
  return (bytes / 1024 / 1024 / 1024).toFixed(2) + ' GB';
}

// One bar for the file on its way, whichever way it goes.
function showProgress() {
  const prog = $('fileProg');
  const busy = now || down;
  prog.hidden = !busy;
  for (const b of document.querySelectorAll('#fileList .btn')) b.disabled = !!busy;
  if (!busy) return;
  const name = now ? now.file.name : down.name;
  const size = now ? now.file.size : down.size || 0;
  const done = now ? now.acked : down.got;
  const pct = size ? Math.floor((done / size) * 100) : 100;
  $('fileName').textContent = name;
  $('fileFill').style.width = pct + '%';
  $('fileBar').setAttribute('aria-valuenow', String(pct));
  const secs = Math.max(0.001, (performance.now() - busy.began) / 1000);
  $('fileStat').textContent = fill(t('fileProgress'), { done: units(done), size: units(size), speed: units(Math.round(done / secs)) });
}

function say(key, name = '') {
  $('fileMsg').textContent = fill(t(key), { name });
}

function finish(outcome, key, name) {
  last = { name: now ? now.file.name : '', outcome };
  now = null;
  say(key, name);
  showProgress();
}

function finishDown(outcome, key) {
  last = { name: down.name, outcome };
  say(key, down.name);
  down = null;
  showProgress();
}

function startNext() {
  if (now || !queue.length) return;
  const file = queue.shift();
  now = { id: ++lastId, file, sent: 0, acked: 0, ready: false, ended: false, reading: false, hash: lib.sha256.create(), began: performance.now() };
  // The laptop keeps at most 200 bytes of it; whole characters, so that the
  // record stays valid JSON and short.
  const name = Array.from(file.name).slice(0, 255).join('');
  if (!ch.record({ file: 'start', id: now.id, name, size: file.size })) {
    queue.length = 0;
    finish('offline', 'fileNotConnected');
    return;
  }
  $('fileMsg').textContent = '';
  showProgress();
}

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// Sends pieces while the window and the socket have room.
async function pump() {
  const cur = now;
  if (!cur || !cur.ready || cur.reading || cur.ended) return;
  while (now === cur && !cur.ended && cur.sent < cur.file.size && cur.sent - cur.acked < WINDOW) {
    if (ch.socketBuffered() > BUFFERED) {
      setTimeout(pump, BUSY_WAIT_MS);
      return;
    }
    cur.reading = true;
    let bytes;
    try {
      bytes = new Uint8Array(await cur.file.slice(cur.sent, cur.sent + PIECE).arrayBuffer());
    } catch (e) {
      bytes = null;
    }
    cur.reading = false;
    if (now !== cur) return;  // cancelled or lost meanwhile
    if (!bytes || !bytes.length) {
      ch.record({ file: 'cancel', id: cur.id });
      finish('unreadable', 'fileErrFailed', cur.file.name);
      return startNext();
    }
    cur.hash.update(bytes);
    if (!ch.sealedSend(lib.fileInner(cur.id, cur.sent, bytes))) return;
    cur.sent += bytes.length;
    maxUnanswered = Math.max(maxUnanswered, cur.sent - cur.acked);
  }
  if (now === cur && cur.sent === cur.file.size && !cur.ended) {
    cur.ended = true;
    ch.record({ file: 'end', id: cur.id, sha256: hex(cur.hash.digest()) });
  }
}

const ERRORS = { busy: 'fileErrBusy', tooLarge: 'fileErrTooLarge', noSpace: 'fileErrNoSpace', diskFull: 'fileErrDiskFull', digest: 'fileErrDigest', folder: 'fileErrFolder' };

function showList(files) {
  const list = $('fileList');
  list.textContent = '';
  list.hidden = false;
  if (!Array.isArray(files) || !files.length) {
    say('fileListEmpty');
    return;
  }
  $('fileMsg').textContent = '';
  for (const f of files) {
    if (!f || typeof f.name !== 'string') continue;
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn';
    const name = document.createElement('span');
    name.textContent = f.name;
    const size = document.createElement('span');
    size.textContent = units(Number(f.size) || 0);
    b.append(name, size);
    b.addEventListener('click', () => fetchFile(f.name));
    li.append(b);
    list.append(li);
  }
  showProgress();
}

function fetchFile(name) {
  if (now || down || !lib) return;
  down = { id: ++lastId, name, size: 0, got: 0, parts: [], hash: lib.sha256.create(), began: performance.now() };
  if (!ch.record({ file: 'fetch', id: down.id, name })) {
    finishDown('offline', 'fileNotConnected');
    return;
  }
  $('fileMsg').textContent = '';
  showProgress();
}

// A piece from the laptop: kept, hashed and acknowledged, in order only.
export function filePiece(p) {
  if (!down || p.id !== down.id) return;
  if (p.offset !== down.got || down.got + p.data.length > down.size) {
    ch.record({ file: 'stop', id: down.id });
    finishDown('failed', 'fileErrFailed');
    return;
  }
  down.parts.push(p.data.slice());
  down.hash.update(p.data);
  down.got += p.data.length;
  ch.record({ file: 'have', id: down.id, bytes: down.got });
  showProgress();
}

function saveDown(sha) {
  if (down.got !== down.size || hex(down.hash.digest()) !== sha) {
    finishDown('digest', 'fileErrDigest');
    return;
  }
  // Not a secure context: no file system access, but a download of a Blob.
  const url = URL.createObjectURL(new Blob(down.parts));
  const a = document.createElement('a');
  a.href = url;
  a.download = down.name;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  finishDown('downloaded', 'fileGot');
}

const DOWN_ERRORS = { missing: 'fileErrMissing', tooLarge: 'fileErrTooLargeHere', busy: 'fileErrBusy' };

function downRecord(v) {
  if (v.file === 'offer') {
    down.size = Number(v.size) || 0;
    showProgress();
  } else if (v.file === 'sent') {
    saveDown(typeof v.sha256 === 'string' ? v.sha256 : '');
  } else if (v.file === 'error') {
    finishDown(v.error || 'failed', DOWN_ERRORS[v.error] || 'fileErrFailed');
  }
}

export function fileRecord(v) {
  if (v.file === 'list') {
    showList(v.files);
    return;
  }
  if (down && v.id === down.id) {
    downRecord(v);
    return;
  }
  if (!now || v.id !== now.id) return;
  const name = now.file.name;
  switch (v.file) {
    case 'ready':
      now.ready = true;
      pump();
      break;
    case 'got':
      if (typeof v.bytes === 'number') now.acked = Math.max(now.acked, v.bytes);
      showProgress();
      pump();
      break;
    case 'saved':
      finish('saved', 'fileSaved', typeof v.name === 'string' ? v.name : name);
      startNext();
      break;
    case 'cancelled':
      finish('cancelled', 'fileCancelled');
      break;
    case 'error':
      finish(v.error || 'failed', ERRORS[v.error] || 'fileErrFailed', name);
      // A full disk fills no less for the next file.
      if (v.error === 'noSpace' || v.error === 'diskFull') queue.length = 0;
      startNext();
      break;
    default:
  }
}

// The session ended: what it carried is gone on the laptop too.
export function fileLost() {
  if (down) finishDown('lost', 'fileLost');
  if (!now) return;
  const name = now.file.name;
  queue.length = 0;
  finish('lost', 'fileLost', name);
}

export function initFileSend(channel) {
  ch = channel;
  const pick = $('filePick');
  $('fileBtn').addEventListener('click', () => {
    lib = ch.secure;
    if (!lib) {
      say('fileNeedsSession');
      return;
    }
    pick.click();
  });
  pick.addEventListener('change', () => {
    lib = ch.secure;
    const files = Array.from(pick.files || []);
    pick.value = '';
    if (!lib) {
      say('fileNeedsSession');
      return;
    }
    queue.push(...files);
    startNext();
  });
  $('fileListBtn').addEventListener('click', () => {
    lib = ch.secure;
    if (!lib) {
      say('fileNeedsSession');
      return;
    }
    if (!ch.record({ file: 'list' })) say('fileNotConnected');
  });
  $('fileCancel').addEventListener('click', () => {
    if (down) {
      ch.record({ file: 'stop', id: down.id });
      finishDown('cancelled', 'fileCancelled');
      return;
    }
    if (!now) return;
    queue.length = 0;
    ch.record({ file: 'cancel', id: now.id });
    // Pieces already sealed are dropped on the laptop; nothing more goes.
    now.ended = true;
  });
}

export function refreshFileSend() {
  if (now) showProgress();
}
