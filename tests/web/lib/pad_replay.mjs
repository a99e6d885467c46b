// What the touchpad and the hold-to-scroll buttons should send for the
// touches the probe saw: the probe's ordered log of pointer events and
// animation frames played through the page's own recogniser and pointer
// state (web/src/gestures.js, web/src/motion.js, whose behaviour their
// Node tables pin down). The browser test then checks what only the page
// can get wrong: the events reaching them, the frames, the sends.
//
// Gesture times are the events' own (the finger's); a tap's click waits
// DRAG_GAP ms of the page's clock, read here from when the probe saw the
// events.
//
// The log must start at the page's load: fractions are carried from one
// gesture into the next. `natural`: the switch's state at load (its changes
// are in the log). Returns the expected records in order, each with the
// index `at` of the log entry that makes it (for a tap's click, its lifting):
// {action:'move', dx, dy, frame} (frame null for the move sent ahead of a
// button record), {action:'scroll', dy, dx, frame} (each 0 when not sent),
// {action:'click', button}, {action:'button_down'|'button_up', button}.
import { createGestures, DRAG_GAP_MS } from '../../../web/src/gestures.js';
import { createMotion } from '../../../web/src/motion.js';

export const DRAG_GAP = DRAG_GAP_MS;

export function expectedRecords(log, { natural = false } = {}) {
  const motion = createMotion();
  motion.settings.natural = natural;
  const out = [];
  let at = 0, now = 0;
  const timers = new Map();
  let nextTimer = 1;
  const clock = {
    set: (fn, ms) => { const id = nextTimer++; timers.set(id, { fn, due: now + ms, at }); return id; },
    clear: (id) => timers.delete(id),
  };
  const upAt = new Map();  // a lifting's event time -> its log index
  const onPad = new Set();  // pointers that went down on the pad: it captures them
  const take = (recs, frame, where = at) => {
    for (const r of recs) {
      const rec = { ...r, at: where };
      if (r.action === 'move') rec.frame = frame;
      if (r.action === 'scroll') Object.assign(rec, { dy: r.dy ?? 0, dx: r.dx ?? 0, frame });
      out.push(rec);
    }
  };
  const recognise = createGestures((g) => take(motion.gesture(g), null, g.type === 'tap' ? upAt.get(g.t) ?? at : at), clock);
  const runTimers = (until) => {
    for (;;) {
      const due = [...timers.entries()].filter(([, x]) => x.due <= until).sort((a, b) => a[1].due - b[1].due)[0];
      if (!due) return;
      timers.delete(due[0]);
      due[1].fn();
    }
  };
  for (const [i, e] of log.entries()) {
    at = i;
    // The page's timer sends a waiting click once its time has passed.
    runTimers(e.now);
    now = e.now;
    if (e.kind === 'sens') motion.settings.sens = e.value;
    else if (e.kind === 'natural') motion.settings.natural = e.value;
    else if (e.kind === 'pointerdown' && e.pad) {
      onPad.add(e.id);
      recognise.down(e.id, e.x, e.y, e.ts);
    } else if (e.kind === 'pointermove' && onPad.has(e.id)) recognise.move(e.id, e.x, e.y, e.ts);
    else if ((e.kind === 'pointerup' || e.kind === 'pointercancel') && onPad.has(e.id)) {
      onPad.delete(e.id);
      upAt.set(e.ts, i);
      recognise.up(e.id, e.ts);
    } else if (e.kind === 'pointerdown' && e.hold) motion.holdStart(e.hold);
    else if (['pointerup', 'pointercancel', 'pointerleave'].includes(e.kind) && e.hold) motion.holdEnd(e.hold);
    else if (e.kind === 'frame') take(motion.frame(), e.n);
  }
  // A click still waiting at the end of the log: the page sends it once its time is up.
  runTimers(Infinity);
  return out;
}
