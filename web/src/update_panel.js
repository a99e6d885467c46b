// The update card: the laptop's update status, its bar and its button, and
// the version in the footer.
import { $, enc } from './util.js';
import { t, fill } from './i18n.js';
import { token } from './token.js';
import { pairExpired, lostWhileUpdating } from './status.js';
import { secure, send, ask } from './channel.js';

let pageVersion = '';
let updActive = false;
let reloadDone = false;

export const version = () => pageVersion;

function mbOf(n) {
  return (Number(n) / 1048576).toFixed(1) + ' MB';
}

// The laptop's reasons that the page says in its own language; any other
// as the laptop gave it.
function updReason(err) {
  const full = /^disk full: (\d+\.\d) MB needed$/.exec(err || '');
  if (full) return fill(t('updDiskFull'), { mb: full[1] + ' MB' });
  return err || t('updTryAgain');
}

function showUpdCard(shown) {
  $('updCard').hidden = !shown;
}

function showUpdBar(shown) {
  $('updBar').style.display = shown ? 'block' : 'none';
}

async function getHealth() {
  try {
    const r = await fetch('/health', { cache: 'no-store' });
    if (!r.ok) return null;
    return await r.json();
  } catch (e) {
    return null;
  }
}

export async function pollUpdate() {
  if (!updActive) {
    const h = await getHealth();
    if (h && h.version && pageVersion && h.version !== pageVersion) {
      pageVersion = String(h.version);
      $('verTx').textContent = 'KOVI v' + pageVersion;
    }
  }
  if (updActive && !reloadDone) {
    const h = await getHealth();
    if (h && h.version && pageVersion && h.version !== pageVersion) {
      reloadDone = true;
      showUpdCard(true);
      $('updTx').textContent = fill(t('updDone'), { v: h.version });
      setTimeout(() => location.reload(), 1600);
      return;
    }
    if (!h) {
      showUpdCard(true);
      $('updTx').textContent = t('updRestarting');
    }
  }
  if (!token) return;
  if (secure) {
    ask({ get: 'update' });  // answered by showUpdate
    return;
  }
  let d;
  try {
    const r = await fetch('/update?token=' + enc(token), { cache: 'no-store' });
    if (r.status === 403) {
      pairExpired();
      return;
    }
    if (!r.ok) return;
    d = await r.json();
  } catch (e) {
    return;
  }
  showUpdate(d);
}

// The laptop's update status: the card, its bar and its text.
export function showUpdate(d) {
  if (!d || typeof d !== 'object') return;
  const btn = $('updBtn');
  const tx = $('updTx');
  switch (d.status) {
    case 'available': {
      updActive = false;
      showNotes(d.notes);
      showUpdCard(true);
      btn.disabled = false;
      showUpdBar(false);
      let text = fill(t('updAvailable'), { v: d.version, cur: d.current });
      if (d.size) text += ' · ' + mbOf(d.size);
      tx.textContent = text;
      break;
    }
    case 'downloading':
    case 'verifying':
    case 'swapping':
      updActive = true;
      showUpdCard(true);
      btn.disabled = true;
      showUpdBar(true);
      if (d.status === 'downloading' && d.total > 0) {
        const pct = Math.min(100, Math.round(d.done / d.total * 100));
        $('updFill').style.width = pct + '%';
        tx.textContent = fill(t('updDownloading'), { v: d.version }) + ' ' + pct + '% · ' + mbOf(d.done) + ' / ' + mbOf(d.total);
      } else {
        $('updFill').style.width = '100%';
        if (d.status === 'downloading') tx.textContent = fill(t('updDownloading'), { v: d.version });
        else if (d.status === 'verifying') tx.textContent = t('updVerifying');
        else tx.textContent = fill(t('updSwapping'), { v: d.version });
      }
      break;
    case 'error':
      updActive = false;
      showUpdCard(true);
      btn.disabled = false;
      showUpdBar(false);
      tx.textContent = fill(t('updError'), { err: updReason(d.error), cur: d.current });
      break;
    default:
      if (!updActive) showUpdCard(false);
  }
}

// The release's own notes, from the manifest, in the card: no link where there are none.
function showNotes(notes) {
  const text = typeof notes === 'string' ? notes.trim() : '';
  const btn = $('updNotesBtn');
  btn.hidden = !text;
  $('updNotes').textContent = text;
  if (!text) {
    $('updNotes').hidden = true;
    btn.setAttribute('aria-expanded', 'false');
  }
}

export function initUpdatePanel() {
  $('updNotesBtn').addEventListener('click', () => {
    const open = $('updNotes').hidden;
    $('updNotes').hidden = !open;
    $('updNotesBtn').setAttribute('aria-expanded', open ? 'true' : 'false');
  });
  lostWhileUpdating(() => updActive && !reloadDone);
  $('updBtn').addEventListener('click', () => {
    // Its progress is the card's own text: a toast here would say "done" before anything is.
    send('update', {}, { quiet: true });
    updActive = true;
    $('updBtn').disabled = true;
    $('updFill').style.width = '0%';
    showUpdBar(true);
    $('updTx').textContent = t('updStarting');
  });
  setTimeout(pollUpdate, 2500);
  setInterval(pollUpdate, 15000);
  setInterval(() => { if (updActive) pollUpdate(); }, 800);
}

// The footer's version, from the laptop as the page loads.
export function showVersion() {
  fetch('/health')
    .then((r) => r.json())
    .then((j) => {
      if (j && j.version) {
        pageVersion = String(j.version);
        $('verTx').textContent = 'KOVI v' + pageVersion;
      }
    })
    .catch(() => {});
}
