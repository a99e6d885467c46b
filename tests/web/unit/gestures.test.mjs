// The touchpad's recogniser alone: pointer events with their own times in,
// gestures out, on a clock the test moves by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createGestures, DRAG_GAP_MS } from '../../../web/src/gestures.js';

// A clock whose timers run only when the test says the time has come.
function manualClock() {
  let now = 0, next = 1;
  const timers = new Map();
  return {
    set(fn, ms) { const id = next++; timers.set(id, { fn, due: now + ms }); return id; },
    clear(id) { timers.delete(id); },
    // Runs, in order of their times, the timers due up to `t`.
    to(t) {
      for (;;) {
        const due = [...timers.entries()].filter(([, x]) => x.due <= t).sort((a, b) => a[1].due - b[1].due)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].due;
        due[1].fn();
      }
      now = Math.max(now, t);
    },
  };
}

// Events: [t, 'down' | 'move' | 'up', id, x, y] (x, y unused for up), and
// ['hide', t]. Each event first lets the clock reach its time; after the
// last, the clock runs on by `after` ms. Moves are summed into their gesture
// ({type:'move', dx, dy} per run of moves) to keep the tables short.
// `held`: the clock stays where it is until the end, as on a busy page whose
// timers run late while the finger's own event times go on.
function run(events, after = 1000, held = false) {
  const clock = manualClock();
  const out = [];
  const g = createGestures((x) => {
    const last = out.at(-1);
    if (x.type === 'move' && last?.type === 'move') { last.dx += x.dx; last.dy += x.dy; return; }
    out.push(x.type === 'move' ? { type: 'move', dx: x.dx, dy: x.dy } : { ...x });
  }, clock);
  let t = 0;
  for (const [at, kind, id = 0, x = 0, y = 0] of events) {
    t = at;
    if (!held) clock.to(t);
    if (kind === 'down') g.down(id, x, y, t);
    else if (kind === 'move') g.move(id, x, y, t);
    else if (kind === 'up') g.up(id, t);
    else if (kind === 'hide') g.hide();
  }
  clock.to(t + after);
  return out;
}

// One finger from (x, y) by (sx, sy) per step, `n` steps `every` ms apart from `t0`.
const path = (t0, id, x, y, sx, sy, n, every = 16) =>
  Array.from({ length: n }, (_, i) => [t0 + every * (i + 1), 'move', id, x + sx * (i + 1), y + sy * (i + 1)]);

const CASES = [
  {
    name: 'a short still touch is a tap, told once the drag gap has passed',
    events: [[0, 'down', 1, 50, 50], [100, 'up', 1]],
    want: [{ type: 'tap', fingers: 1, t: 100 }],
  },
  {
    name: 'a touch that travels is a move, not a tap',
    events: [[0, 'down', 1, 50, 50], ...path(0, 1, 50, 50, 3, 0, 3), [80, 'up', 1]],
    want: [{ type: 'move', dx: 9, dy: 0 }],
  },
  {
    name: 'a long still touch is nothing',
    events: [[0, 'down', 1, 50, 50], [300, 'up', 1]],
    want: [],
  },
  {
    name: 'still for the hold, then moving: a drag, pressed before the move that starts it',
    events: [[0, 'down', 1, 50, 50], [360, 'move', 1, 57, 54], [380, 'move', 1, 64, 58], [400, 'up', 1]],
    want: [{ type: 'dragstart' }, { type: 'move', dx: 14, dy: 8 }, { type: 'dragend' }],
  },
  {
    name: 'moving before the hold is up: no drag',
    events: [[0, 'down', 1, 50, 50], [100, 'move', 1, 57, 50], [400, 'move', 1, 64, 50], [420, 'up', 1]],
    want: [{ type: 'move', dx: 14, dy: 0 }],
  },
  {
    name: 'moving 6 px before the hold is up: no drag',
    events: [[0, 'down', 1, 50, 50], [100, 'move', 1, 56, 50], [400, 'move', 1, 57, 50], [420, 'up', 1]],
    want: [{ type: 'move', dx: 7, dy: 0 }],
  },
  {
    name: 'a tap, then a touch soon after that moves: a drag, the tap its press',
    events: [[0, 'down', 1, 50, 50], [60, 'up', 1], [120, 'down', 2, 50, 50], [150, 'move', 2, 54, 50], [170, 'move', 2, 58, 50], [200, 'up', 2]],
    want: [{ type: 'move', dx: 4, dy: 0 }, { type: 'dragstart' }, { type: 'move', dx: 4, dy: 0 }, { type: 'dragend' }],
  },
  {
    // The tap's wait runs out on the clock while the finger is down.
    name: 'a tap, then a still touch held past a tap, then moving a little: the tap, then a drag',
    events: [[0, 'down', 1, 50, 50], [60, 'up', 1], [120, 'down', 2, 50, 50], [380, 'move', 2, 51, 50], [400, 'up', 2]],
    want: [{ type: 'tap', fingers: 1, t: 60 }, { type: 'dragstart' }, { type: 'move', dx: 1, dy: 0 }, { type: 'dragend' }],
  },
  {
    name: 'two taps close together: two taps, the first told as the second lifts',
    events: [[0, 'down', 1, 50, 50], [60, 'up', 1], [120, 'down', 2, 50, 50], [170, 'up', 2]],
    want: [{ type: 'tap', fingers: 1, t: 60 }, { type: 'tap', fingers: 1, t: 170 }],
  },
  {
    name: 'a tap, then a still press after it: the tap alone',
    events: [[0, 'down', 1, 50, 50], [60, 'up', 1], [120, 'down', 2, 50, 50], [500, 'up', 2]],
    want: [{ type: 'tap', fingers: 1, t: 60 }],
  },
  {
    name: 'a tap, then a touch after the drag gap: the tap is told on its own first',
    events: [[0, 'down', 1, 50, 50], [60, 'up', 1], [60 + DRAG_GAP_MS + 20, 'down', 2, 50, 50], [60 + DRAG_GAP_MS + 60, 'up', 2]],
    want: [{ type: 'tap', fingers: 1, t: 60 }, { type: 'tap', fingers: 1, t: 60 + DRAG_GAP_MS + 60 }],
  },
  {
    name: 'a tap, then a second finger joins the next touch: the tap is told then',
    events: [[0, 'down', 1, 50, 50], [60, 'up', 1], [100, 'down', 2, 50, 50], [110, 'down', 3, 90, 50], [150, 'up', 2], [155, 'up', 3]],
    want: [{ type: 'tap', fingers: 1, t: 60 }, { type: 'tap', fingers: 2, t: 155 }],
  },
  {
    name: 'two fingers tapping: a two-finger tap, told at once',
    events: [[0, 'down', 1, 50, 50], [10, 'down', 2, 90, 50], [80, 'up', 1], [90, 'up', 2]],
    after: 0,
    want: [{ type: 'tap', fingers: 2, t: 90 }],
  },
  {
    name: 'three fingers tapping: a three-finger tap',
    events: [[0, 'down', 1, 50, 50], [5, 'down', 2, 90, 50], [10, 'down', 3, 130, 50], [80, 'up', 3], [85, 'up', 2], [90, 'up', 1]],
    after: 0,
    want: [{ type: 'tap', fingers: 3, t: 90 }],
  },
  {
    name: 'two fingers up: a scroll on y once they went 8 px, with what they went before',
    events: [[0, 'down', 1, 50, 100], [0, 'down', 2, 90, 100], ...path(0, 1, 50, 100, 1, -3, 4), [300, 'up', 1], [300, 'up', 2]],
    want: [{ type: 'scroll', axis: 'y', d: -9 }, { type: 'scroll', axis: 'y', d: -3 }],
  },
  {
    name: 'two fingers sideways: a scroll on x, and the axis stays for the touch',
    events: [[0, 'down', 1, 50, 100], [0, 'down', 2, 90, 100], ...path(0, 1, 50, 100, 4, 1, 2), [48, 'move', 1, 58, 112], [300, 'up', 1], [300, 'up', 2]],
    want: [{ type: 'scroll', axis: 'x', d: 8 }, { type: 'scroll', axis: 'x', d: 0 }],
  },
  {
    name: 'two fingers as far up as sideways: the scroll takes y',
    events: [[0, 'down', 1, 50, 100], [0, 'down', 2, 90, 100], ...path(0, 1, 50, 100, 4, -4, 2), [300, 'up', 1], [300, 'up', 2]],
    want: [{ type: 'scroll', axis: 'y', d: -8 }],
  },
  {
    name: 'an up for a pointer that never went down is no tap',
    events: [[0, 'up', 7]],
    want: [],
  },
  {
    name: 'hidden mid-drag: the drag ends, and the finger lifting later adds nothing',
    events: [[0, 'down', 1, 50, 50], [360, 'move', 1, 57, 50], [370, 'hide'], [400, 'up', 1]],
    want: [{ type: 'dragstart' }, { type: 'move', dx: 7, dy: 0 }, { type: 'dragend' }],
  },
  {
    name: 'hidden with a tap waiting: the tap is told at once',
    events: [[0, 'down', 1, 50, 50], [60, 'up', 1], [70, 'hide']],
    after: 0,
    want: [{ type: 'tap', fingers: 1, t: 60 }],
  },
];

test('the recogniser turns touches into gestures', () => {
  for (const c of CASES) assert.deepEqual(run(c.events, c.after), c.want, c.name);
});

// The drag gap is measured in the finger's times; the clock only tells a tap
// nothing came for.
test('a touch the drag gap after a tap, by the finger\'s times, is a touch of its own even before the clock tells the tap', () => {
  const tapThenMove = (gap) => [[0, 'down', 1, 50, 50], [60, 'up', 1], [60 + gap, 'down', 2, 50, 50],
    [80 + gap, 'move', 2, 58, 50], [100 + gap, 'move', 2, 66, 50], [120 + gap, 'up', 2]];
  assert.deepEqual(run(tapThenMove(DRAG_GAP_MS), 1000, true),
    [{ type: 'tap', fingers: 1, t: 60 }, { type: 'move', dx: 16, dy: 0 }]);
  assert.deepEqual(run(tapThenMove(DRAG_GAP_MS - 1), 1000, true),
    [{ type: 'dragstart' }, { type: 'move', dx: 16, dy: 0 }, { type: 'dragend' }]);
});

test('a one-finger tap waits the drag gap on the clock, no less', () => {
  const clock = manualClock();
  const out = [];
  const g = createGestures((x) => out.push(x.type), clock);
  g.down(1, 0, 0, 0);
  clock.to(50);
  g.up(1, 50);
  clock.to(50 + DRAG_GAP_MS - 1);
  assert.deepEqual(out, []);
  clock.to(50 + DRAG_GAP_MS);
  assert.deepEqual(out, ['tap']);
});
