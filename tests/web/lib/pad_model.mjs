// What the touchpad and the hold-to-scroll buttons should send, worked out
// from the probe's ordered log of pointer events and animation frames. Kept
// apart from the page on purpose: an independent reading of the behaviour.
//
// Times are when the probe saw each event, just before the page's own
// handlers ran; under load they lag the finger, and so does the page.
//
// The log must start at the page's load: fractions are carried from one
// gesture into the next. Returns the expected records in order, each with the
// index `at` of the log entry that makes it: {action:'move', dx, dy, frame},
// {action:'scroll', dy, frame} and {action:'click', button:'left'}.
export function expectedRecords(log) {
  let sens = 1;
  const pointers = new Map();
  let accX = 0, accY = 0, downT = 0, totalMove = 0, scrollAcc = 0;
  let holdDir = 0, holdSpeed = 0, burstLeft = 0;
  const out = [];
  for (const [at, e] of log.entries()) {
    if (e.kind === 'sens') {
      sens = e.value;
    } else if (e.kind === 'pointerdown' && e.pad) {
      pointers.set(e.id, { x: e.x, y: e.y, ts: e.ts });
      if (pointers.size === 1) { downT = e.now; totalMove = 0; }
    } else if (e.kind === 'pointermove' && pointers.has(e.id)) {
      const p = pointers.get(e.id);
      const dx = e.x - p.x, dy = e.y - p.y, dt = e.ts - p.ts;
      pointers.set(e.id, { x: e.x, y: e.y, ts: e.ts });
      if (pointers.size === 2) {
        scrollAcc += -dy / 6;
      } else if (pointers.size === 1) {
        const mag = Math.hypot(dx, dy);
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
      if (pointers.size === 0 && e.now - downT < 250 && totalMove < 6) out.push({ action: 'click', button: 'left', at });
    } else if (e.kind === 'pointerdown' && e.hold) {
      holdDir = e.hold; holdSpeed = 0.22; burstLeft = 5.0 * e.hold;
    } else if (['pointerup', 'pointercancel', 'pointerleave'].includes(e.kind) && e.hold) {
      if (holdDir === e.hold) { holdDir = 0; holdSpeed = 0; }
    } else if (e.kind === 'frame') {
      const ix = Math.trunc(accX), iy = Math.trunc(accY);
      if (ix !== 0 || iy !== 0) { out.push({ action: 'move', dx: ix, dy: iy, frame: e.n, at }); accX -= ix; accY -= iy; }
      if (burstLeft !== 0) {
        const step = Math.sign(burstLeft) * Math.min(Math.abs(burstLeft), 0.9);
        scrollAcc += step;
        burstLeft -= step;
      }
      if (holdDir !== 0) {
        holdSpeed = Math.min(holdSpeed * 1.13 + 0.03, 1.1);
        scrollAcc += holdDir * holdSpeed;
      }
      const sc = Math.trunc(scrollAcc);
      if (sc !== 0) { out.push({ action: 'scroll', dy: sc, frame: e.n, at }); scrollAcc -= sc; }
    }
  }
  return out;
}
