// The touchpad's gesture recogniser: pointer events (with their own times)
// in, gestures out. One finger moves, and held still first, or coming just
// after a tap, it drags; taps click (two fingers the right button, three the
// middle); two fingers scroll on the axis they first take. It writes nothing
// on the page and sends nothing: what a gesture means is its listener's.
//
// Gestures given to `emit`:
//   {type: 'tap', fingers: 1 | 2 | 3, t}   t: when its fingers lifted
//   {type: 'dragstart'}, {type: 'dragend'}
//   {type: 'move', dx, dy, dt}             one finger's step, dt ms after its last
//   {type: 'scroll', axis: 'x' | 'y', d}   two fingers' step along their axis
// A one-finger tap is told DRAG_GAP_MS after it ends (on `clock`), or as
// soon as the next touch shows it is no drag: that touch may still make it one.

// Gesture bounds, in the finger's own event times (ms) and CSS pixels.
export const TAP_MS = 250;        // a touch shorter than this, and
export const TAP_TRAVEL = 6;      // that travels less than this, is a tap
export const HOLD_MS = 350;       // still this long, then moving: the button is held
export const DRAG_GAP_MS = 180;   // a touch this soon after a tap may turn it into a drag
export const AXIS_PX = 8;         // two fingers' travel that picks the scroll's axis

const realClock = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (id) => clearTimeout(id),
};

export function createGestures(emit, clock = realClock) {
  const pointers = new Map();
  let downTs = 0;
  let totalMove = 0;
  let fingers = 0;
  let dragging = false;
  let afterTap = false;  // this touch came soon after a tap, whose click waits
  let axis = '';
  let pendX = 0;
  let pendY = 0;
  let waiting = null;    // a one-finger tap, held back for DRAG_GAP_MS

  const fireWaiting = () => {
    if (!waiting) return;
    clock.clear(waiting.timer);
    const { upTs } = waiting;
    waiting = null;
    emit({ type: 'tap', fingers: 1, t: upTs });
  };
  const dropWaiting = () => {
    if (!waiting) return;
    clock.clear(waiting.timer);
    waiting = null;
  };
  const startDrag = () => {
    dropWaiting();  // the tap before a drag is its press, not a tap of its own
    afterTap = false;
    dragging = true;
    emit({ type: 'dragstart' });
  };

  return {
    down(id, x, y, ts) {
      pointers.set(id, { x, y, t: ts });
      if (pointers.size === 1) {
        downTs = ts;
        totalMove = 0;
        fingers = 1;
        axis = '';
        pendX = 0;
        pendY = 0;
        afterTap = !!waiting && ts - waiting.upTs < DRAG_GAP_MS;
        if (!afterTap) fireWaiting();
      } else {
        fingers = Math.max(fingers, pointers.size);
        if (afterTap) {
          afterTap = false;
          fireWaiting();
        }
      }
    },

    // False for a pointer that never went down here.
    move(id, x, y, ts) {
      const p = pointers.get(id);
      if (!p) return false;
      const dx = x - p.x;
      const dy = y - p.y;
      const dt = ts - p.t;
      p.x = x;
      p.y = y;
      p.t = ts;
      if (pointers.size === 2 && !dragging) {
        if (!axis) {
          pendX += dx;
          pendY += dy;
          if (Math.abs(pendY) >= AXIS_PX && Math.abs(pendY) >= Math.abs(pendX)) {
            axis = 'y';
            emit({ type: 'scroll', axis, d: pendY });
          } else if (Math.abs(pendX) >= AXIS_PX) {
            axis = 'x';
            emit({ type: 'scroll', axis, d: pendX });
          }
        } else {
          emit({ type: 'scroll', axis, d: axis === 'y' ? dy : dx });
        }
        return true;
      }
      if (pointers.size !== 1) return true;
      const mag = Math.sqrt(dx * dx + dy * dy);
      if (!dragging && mag > 0) {
        const held = ts - downTs;
        if (afterTap ? totalMove + mag >= TAP_TRAVEL || held >= TAP_MS : totalMove < TAP_TRAVEL && held >= HOLD_MS) startDrag();
      }
      emit({ type: 'move', dx, dy, dt });
      totalMove += mag;
      return true;
    },

    // An up or a cancel. True when it lifted the touch's last finger.
    up(id, ts) {
      // An end for a pointer that never went down here (a mouse pressed elsewhere) is no tap.
      if (!pointers.delete(id)) return false;
      if (pointers.size > 0) return false;
      if (dragging) {
        dragging = false;
        emit({ type: 'dragend' });
        return true;
      }
      const tap = ts - downTs < TAP_MS && totalMove < TAP_TRAVEL;
      if (afterTap) {
        // Two taps: two clicks, a double click on the laptop. A still press
        // after a tap leaves that tap's click alone.
        afterTap = false;
        fireWaiting();
        if (tap) emit({ type: 'tap', fingers: 1, t: ts });
        return true;
      }
      if (!tap) return true;
      if (fingers === 3 || fingers === 2) emit({ type: 'tap', fingers, t: ts });
      else if (fingers === 1) waiting = { upTs: ts, timer: clock.set(fireWaiting, DRAG_GAP_MS) };
      return true;
    },

    // The page is no longer seen: a waiting tap is told, a drag ends.
    hide() {
      fireWaiting();
      if (dragging) {
        dragging = false;
        emit({ type: 'dragend' });
      }
    },
  };
}
