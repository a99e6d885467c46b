// The pointer's state between animation frames: what the fingers moved and
// scrolled, gathered and let out in whole steps, the buttons held, and the
// hold-to-scroll buttons' wheel; and what each touchpad gesture means. It sends nothing: each call returns the
// records due, in order ({action, ...fields}), for the caller to send.

// The acceleration bands were made for a phone that reports the finger 60
// times a second: the step of one event at 60 Hz. A faster phone's step is
// scaled to that, so the same finger speed gives the same pointer speed; at
// 60 Hz or slower (anything from 12.5 ms apart) a step stays what it is.
const FINGER_FRAME = 1000 / 60;
export function bandMag(mag, dt) {
  if (!(dt < 12.5)) return mag;
  return mag * FINGER_FRAME / Math.max(dt, 4);
}

// The pointer's gain for a step of that speed (CSS px per 60th of a second).
export function bandFactor(speed) {
  return speed < 3 ? 1.2 : speed < 10 ? 2.0 : 3.0;
}

export function createMotion() {
  let accX = 0;
  let accY = 0;
  let scrollAcc = 0;   // wheel steps not yet sent, up positive
  let scrollAccX = 0;  // sideways wheel steps not yet sent, right positive
  let holdDir = 0;
  let holdSpeed = 0;
  let burstLeft = 0;
  // The laptop point the picture's finger drags to, sent once a frame.
  let dragPoint = null;
  // Buttons this page holds down on the laptop. The laptop lets go of what a
  // socket pressed when that socket closes, so a lost socket forgets them too.
  const held = new Set();
  const settings = { sens: 1.0, natural: false };

  // What has gathered of the pointer's move goes out now, ahead of a button
  // record, so that the laptop sees the press or release at the right place.
  const takeMove = (out) => {
    const ix = Math.trunc(accX);
    const iy = Math.trunc(accY);
    if (ix !== 0 || iy !== 0) {
      out.push({ action: 'move', dx: ix, dy: iy });
      accX -= ix;
      accY -= iy;
    }
  };
  const takeDragPoint = (out) => {
    if (!dragPoint) return;
    out.push(Object.assign({ action: 'move_at' }, dragPoint));
    dragPoint = null;
  };

  return {
    settings,
    held: () => Array.from(held),

    // One finger's step of dx, dy CSS px, dt ms after its last.
    pointer(dx, dy, dt) {
      const mag = Math.sqrt(dx * dx + dy * dy);
      const factor = bandFactor(bandMag(mag, dt)) * settings.sens;
      accX += dx * factor;
      accY += dy * factor;
    },

    // Two fingers' step along their axis: fingers up scroll up, or with
    // natural scrolling the content follows them.
    scroll(axis, d) {
      if (axis === 'y') scrollAcc += (settings.natural ? d : -d) / 6;
      else scrollAccX += (settings.natural ? -d : d) / 6;
    },

    dragTo(point) {
      dragPoint = point;
    },

    press(button) {
      const out = [];
      if (held.has(button)) return out;
      takeMove(out);
      held.add(button);
      out.push({ action: 'button_down', button });
      return out;
    },

    release(button) {
      const out = [];
      takeMove(out);
      takeDragPoint(out);
      if (!held.delete(button)) return out;
      out.push({ action: 'button_up', button });
      return out;
    },

    // The laptop let go itself (the socket closed).
    forgetHeld() {
      held.clear();
    },

    // A hold-to-scroll button: a burst of five steps, then a wheel that speeds up.
    holdStart(dir) {
      holdDir = dir;
      holdSpeed = 0.22;
      burstLeft = 5.0 * dir;
    },

    holdEnd(dir) {
      if (holdDir === dir) {
        holdDir = 0;
        holdSpeed = 0;
      }
    },

    // One gesture of the recogniser's (gestures.js), as the touchpad means
    // it: the records due now.
    gesture(g) {
      switch (g.type) {
        case 'tap': return [{ action: 'click', button: g.fingers === 3 ? 'middle' : g.fingers === 2 ? 'right' : 'left' }];
        case 'dragstart': return this.press('left');
        case 'dragend': return this.release('left');
        case 'move': this.pointer(g.dx, g.dy, g.dt); return [];
        case 'scroll': this.scroll(g.axis, g.d); return [];
        default: return [];
      }
    },

    // Whether a frame still has something to let out: a burst or hold under
    // way, a whole step gathered, or a drag point. A fraction under a step
    // waits for the next gesture, as it would have anyway.
    pending() {
      return burstLeft !== 0 || holdDir !== 0 || dragPoint !== null ||
        Math.abs(accX) >= 1 || Math.abs(accY) >= 1 ||
        Math.abs(scrollAcc) >= 1 || Math.abs(scrollAccX) >= 1;
    },

    // Once an animation frame: what gathered since the last.
    frame() {
      const out = [];
      takeMove(out);
      takeDragPoint(out);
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
      const sx = Math.trunc(scrollAccX);
      if (sc !== 0 || sx !== 0) {
        const rec = { action: 'scroll' };
        if (sc !== 0) rec.dy = sc;
        if (sx !== 0) rec.dx = sx;
        out.push(rec);
        scrollAcc -= sc;
        scrollAccX -= sx;
      }
      return out;
    },
  };
}
