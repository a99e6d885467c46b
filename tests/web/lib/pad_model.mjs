// What the touchpad and the hold-to-scroll buttons should send, worked out
// from the probe's ordered log of pointer events and animation frames. Kept
// apart from the page on purpose: an independent reading of the behaviour.
//
// Gesture times are the events' own (the finger's); a tap's click waits
// DRAG_GAP ms of the page's clock for a touch that would make it a drag, read
// here from when the probe saw the events.
//
// The log must start at the page's load: fractions are carried from one
// gesture into the next. `natural`: the switch's state at load (its changes
// are in the log). Returns the expected records in order, each with the
// index `at` of the log entry that makes it: {action:'move', dx, dy, frame}
// (frame null for the move sent ahead of a button record),
// {action:'scroll', dy, dx, frame} (each 0 when not sent),
// {action:'click', button}, {action:'button_down'|'button_up', button}.
export const TAP_MS = 250, TAP_TRAVEL = 6, HOLD_MS = 350, DRAG_GAP = 180, AXIS_PX = 8;

export function expectedRecords(log, { natural = false } = {}) {
  let sens = 1;
  const pointers = new Map();
  let accX = 0, accY = 0, downTs = 0, totalMove = 0, scrollAcc = 0, scrollAccX = 0;
  let fingers = 0, dragging = false, afterTap = false, axis = '', pendX = 0, pendY = 0;
  let waiting = null;  // {ts, now, at}: a tap's click not yet sent
  let holdDir = 0, holdSpeed = 0, burstLeft = 0;
  const out = [];
  const flushMove = (at, frame) => {
    const ix = Math.trunc(accX), iy = Math.trunc(accY);
    if (ix !== 0 || iy !== 0) { out.push({ action: 'move', dx: ix, dy: iy, frame, at }); accX -= ix; accY -= iy; }
  };
  const fire = () => { if (waiting) { out.push({ action: 'click', button: 'left', at: waiting.at }); waiting = null; } };
  for (const [at, e] of log.entries()) {
    // The page's timer sends a waiting click once its time has passed.
    if (waiting && e.now - waiting.now >= DRAG_GAP) fire();
    if (e.kind === 'sens') {
      sens = e.value;
    } else if (e.kind === 'natural') {
      natural = e.value;
    } else if (e.kind === 'pointerdown' && e.pad) {
      pointers.set(e.id, { x: e.x, y: e.y, ts: e.ts });
      if (pointers.size === 1) {
        downTs = e.ts; totalMove = 0; fingers = 1; axis = ''; pendX = 0; pendY = 0;
        afterTap = !!waiting && e.ts - waiting.ts < DRAG_GAP;
        if (!afterTap) fire();
      } else {
        fingers = Math.max(fingers, pointers.size);
        if (afterTap) { afterTap = false; fire(); }
      }
    } else if (e.kind === 'pointermove' && pointers.has(e.id)) {
      const p = pointers.get(e.id);
      const dx = e.x - p.x, dy = e.y - p.y, dt = e.ts - p.ts;
      pointers.set(e.id, { x: e.x, y: e.y, ts: e.ts });
      if (pointers.size === 2 && !dragging) {
        const sy = natural ? dy : -dy, sx = natural ? -dx : dx;
        if (!axis) {
          pendX += sx; pendY += sy;
          if (Math.abs(pendY) >= AXIS_PX && Math.abs(pendY) >= Math.abs(pendX)) { axis = 'y'; scrollAcc += pendY / 6; }
          else if (Math.abs(pendX) >= AXIS_PX) { axis = 'x'; scrollAccX += pendX / 6; }
        } else if (axis === 'y') scrollAcc += sy / 6;
        else scrollAccX += sx / 6;
      } else if (pointers.size === 1) {
        const mag = Math.hypot(dx, dy);
        if (!dragging && mag > 0) {
          const held = e.ts - downTs;
          if (afterTap ? totalMove + mag >= TAP_TRAVEL || held >= TAP_MS : totalMove < TAP_TRAVEL && held >= HOLD_MS) {
            waiting = null; afterTap = false; dragging = true;
            flushMove(at, null);
            out.push({ action: 'button_down', button: 'left', at });
          }
        }
        // The band goes by the finger's speed: its step per 60th of a second,
        // for events that come faster than 12.5 ms apart; the step itself otherwise.
        const speed = dt < 12.5 ? mag * (1000 / 60) / Math.max(dt, 4) : mag;
        const factor = (speed < 3 ? 1.2 : speed < 10 ? 2.0 : 3.0) * sens;
        accX += dx * factor;
        accY += dy * factor;
        totalMove += mag;
      }
    } else if ((e.kind === 'pointerup' || e.kind === 'pointercancel') && pointers.has(e.id)) {
      pointers.delete(e.id);
      if (pointers.size > 0) continue;
      if (dragging) {
        dragging = false;
        flushMove(at, null);
        out.push({ action: 'button_up', button: 'left', at });
        continue;
      }
      const tap = e.ts - downTs < TAP_MS && totalMove < TAP_TRAVEL;
      if (afterTap) {
        afterTap = false;
        fire();
        if (tap) out.push({ action: 'click', button: 'left', at });
        continue;
      }
      if (!tap) continue;
      if (fingers === 3) out.push({ action: 'click', button: 'middle', at });
      else if (fingers === 2) out.push({ action: 'click', button: 'right', at });
      else if (fingers === 1) waiting = { ts: e.ts, now: e.now, at };
    } else if (e.kind === 'pointerdown' && e.hold) {
      holdDir = e.hold; holdSpeed = 0.22; burstLeft = 5.0 * e.hold;
    } else if (['pointerup', 'pointercancel', 'pointerleave'].includes(e.kind) && e.hold) {
      if (holdDir === e.hold) { holdDir = 0; holdSpeed = 0; }
    } else if (e.kind === 'frame') {
      flushMove(at, e.n);
      if (burstLeft !== 0) {
        const step = Math.sign(burstLeft) * Math.min(Math.abs(burstLeft), 0.9);
        scrollAcc += step;
        burstLeft -= step;
      }
      if (holdDir !== 0) {
        holdSpeed = Math.min(holdSpeed * 1.13 + 0.03, 1.1);
        scrollAcc += holdDir * holdSpeed;
      }
      const sc = Math.trunc(scrollAcc), sx = Math.trunc(scrollAccX);
      if (sc !== 0 || sx !== 0) { out.push({ action: 'scroll', dy: sc, dx: sx, frame: e.n, at }); scrollAcc -= sc; scrollAccX -= sx; }
    }
  }
  // A click still waiting at the end of the log: the page sends it once its time is up.
  if (waiting) fire();
  return out;
}
