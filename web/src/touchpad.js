// The touchpad card (and the picture in touchpad mode): the recogniser's
// gestures and the pointer's state turned into records, sent once a frame;
// the hold-to-scroll buttons; the guard against the browser's own zoom.
import { $ } from './util.js';
import { buzz } from './status.js';
import { send } from './channel.js';
import { createGestures } from './gestures.js';
import { createMotion } from './motion.js';

export const motion = createMotion();
// Pointer records are answered by nothing a person needs to see.
const QUIET = new Set(['button_down', 'button_up', 'move_at']);
// What runs when the page is hidden, before the held buttons are let go.
const hideHooks = [];

function sendAll(records) {
  for (const r of records) {
    const { action, ...data } = r;
    send(action, data, QUIET.has(action) ? { quiet: true } : undefined);
  }
}

export const pressButton = (button) => sendAll(motion.press(button));
export const releaseButton = (button) => sendAll(motion.release(button));
export const dragTo = (point) => { motion.dragTo(point); wake(); };
export const onHide = (fn) => hideHooks.push(fn);

// A held button never outlives the page being seen.
function releaseAll() {
  fingers.clear();
  for (const hook of hideHooks) hook();
  for (const b of motion.held()) releaseButton(b);
}

// The touchpad's gestures on `el`. `enabled` says whether the surface is a
// touchpad now; `onPoint`/`onEnd` follow the fingers.
export function touchpadOn(el, { enabled = () => true, onPoint = () => {}, onEnd = () => {} } = {}) {
  const g = createGestures((gesture) => sendAll(motion.gesture(gesture)));
  hideHooks.push(() => g.hide());
  el.addEventListener('pointerdown', (e) => {
    if (!enabled()) return;
    fingers.add(e.pointerId);
    wake();
    try { el.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    onPoint(e);
    g.down(e.pointerId, e.clientX, e.clientY, e.timeStamp);
  });
  el.addEventListener('pointermove', (e) => {
    if (g.move(e.pointerId, e.clientX, e.clientY, e.timeStamp)) onPoint(e);
  });
  const end = (e) => {
    fingers.delete(e.pointerId);
    if (g.up(e.pointerId, e.timeStamp)) onEnd(e);
  };
  el.addEventListener('pointerup', end);
  el.addEventListener('pointercancel', end);
  el.addEventListener('contextmenu', (e) => e.preventDefault());
}

// The frame loop runs only while something is down (a finger on a surface,
// a hold button) or still to go out: an endless one kept the phone's main
// thread busy 60 times a second for a page that sat idle.
const fingers = new Set();
let holding = 0;
let looping = false;
let frames = 0;
export const padFrames = () => frames;

function wake() {
  if (looping) return;
  looping = true;
  requestAnimationFrame(flushMoves);
}

function flushMoves() {
  frames++;
  try {
    sendAll(motion.frame());
  } finally {
    // A failed send must not stop the pointer for good.
    if (fingers.size > 0 || holding > 0 || motion.pending()) requestAnimationFrame(flushMoves);
    else looping = false;
  }
}

export function initTouchpad() {
  try { motion.settings.natural = localStorage.getItem('kovi-natural') === '1'; } catch (e) { /* the default */ }
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });
  window.addEventListener('pagehide', releaseAll);

  const pad = $('pad');
  const dot = $('dot');
  const placeDot = (e) => {
    const r = pad.getBoundingClientRect();
    dot.style.transform = 'translate(' + (e.clientX - r.left) + 'px,' + (e.clientY - r.top) + 'px)';
  };
  touchpadOn(pad, {
    onPoint: (e) => { placeDot(e); pad.classList.add('live'); },
    onEnd: () => pad.classList.remove('live'),
  });

  $('sens').addEventListener('input', (e) => {
    motion.settings.sens = Number(e.target.value);
    $('sensVal').textContent = motion.settings.sens.toFixed(1) + '×';
  });

  const naturalBox = $('natural');
  naturalBox.checked = motion.settings.natural;
  naturalBox.addEventListener('change', () => {
    motion.settings.natural = naturalBox.checked;
    try { localStorage.setItem('kovi-natural', motion.settings.natural ? '1' : '0'); } catch (e) { /* this page only */ }
  });

  document.querySelectorAll('[data-scrollhold]').forEach((btn) => {
    const dir = parseInt(btn.getAttribute('data-scrollhold'), 10);
    btn.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      buzz();
      if (!btn.classList.contains('on')) holding++;
      btn.classList.add('on');
      motion.holdStart(dir);
      wake();
    });
    const release = () => {
      if (btn.classList.contains('on')) holding--;
      btn.classList.remove('on');
      motion.holdEnd(dir);
    };
    // Hidden mid-hold, the lifting may never come: the wheel stops with the page.
    hideHooks.push(release);
    btn.addEventListener('pointerup', release);
    btn.addEventListener('pointercancel', release);
    btn.addEventListener('pointerleave', release);
    btn.addEventListener('contextmenu', (e) => e.preventDefault());
  });
}

// Zoom stays the person's everywhere but on the touchpad and the picture
// (`wrap`), where a finger means the laptop.
export function guardZoom(wrap) {
  const pad = $('pad');
  let lastTapEnd = 0;
  const guarded = (target) => target instanceof Node && (pad.contains(target) || wrap.contains(target));
  document.addEventListener('gesturestart', (e) => { if (guarded(e.target)) e.preventDefault(); });
  document.addEventListener('touchend', (e) => {
    const now = Date.now();
    const quick = now - lastTapEnd < 320;
    lastTapEnd = now;
    if (quick && guarded(e.target)) e.preventDefault();  // no double-tap zoom, and no click from this touch
  }, { passive: false });
}
