// The pointer's state between frames alone: gestures and calls in, records
// out, frame by frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMotion } from '../../../web/src/motion.js';

// Steps: ['move', dx, dy, dt] | ['scroll', axis, d] | ['press' | 'release', button]
// | ['dragTo', point] | ['hold', dir] | ['let go', dir] | ['frame'] | a gesture
// object; `settings` first. The records of every step, in order, each
// frame's marked with its number.
function run(steps, settings = {}) {
  const m = createMotion();
  Object.assign(m.settings, settings);
  const out = [];
  let frames = 0;
  for (const s of steps) {
    let recs;
    if (!Array.isArray(s)) recs = m.gesture(s);
    else if (s[0] === 'move') recs = (m.pointer(s[1], s[2], s[3]), []);
    else if (s[0] === 'scroll') recs = (m.scroll(s[1], s[2]), []);
    else if (s[0] === 'press') recs = m.press(s[1]);
    else if (s[0] === 'release') recs = m.release(s[1]);
    else if (s[0] === 'dragTo') recs = (m.dragTo(s[1]), []);
    else if (s[0] === 'hold') recs = (m.holdStart(s[1]), []);
    else if (s[0] === 'let go') recs = (m.holdEnd(s[1]), []);
    else if (s[0] === 'frame') { frames++; recs = m.frame().map((r) => ({ ...r, frame: frames })); }
    out.push(...recs);
  }
  return out;
}
const frames = (n) => Array.from({ length: n }, () => ['frame']);

test('a finger step moves the pointer by its speed band and the sensitivity', () => {
  const cases = [
    // 60 Hz steps: the step is the speed.
    { name: 'slow', steps: [['move', 2, 0, 16]], want: { dx: 2, dy: 0 } },            // 2 * 1.2 = 2.4
    { name: 'medium', steps: [['move', 3, -4, 16]], want: { dx: 6, dy: -8 } },         // band 2
    { name: 'fast', steps: [['move', -12, 5, 16]], want: { dx: -36, dy: 15 } },        // band 3
    { name: 'fast at half speed', steps: [['move', 12, 0, 16]], sens: 0.5, want: { dx: 18, dy: 0 } },
    { name: 'fast at double speed', steps: [['move', 11, 0, 16]], sens: 2, want: { dx: 66, dy: 0 } },
    // A 120 Hz phone: a 2 px step 8 ms apart is 4.2 px at 60 Hz, the medium band.
    { name: 'slow step, fast phone', steps: [['move', 2, 0, 8]], want: { dx: 4, dy: 0 } },
    // 12.5 ms and slower: the step as it is.
    { name: 'slow step, 80 Hz', steps: [['move', 2.5, 0, 12.5]], want: { dx: 3, dy: 0 } },
    // The first event of a touch may come at once: scaled as if 4 ms apart.
    { name: 'no time between', steps: [['move', 1, 0, 0]], want: { dx: 2, dy: 0 } },
  ];
  for (const c of cases) {
    const got = run([...c.steps, ['frame']], { sens: c.sens ?? 1 });
    assert.deepEqual(got, [{ action: 'move', ...c.want, frame: 1 }], c.name);
  }
});

test('fractions of a step are kept for the next frame; an empty frame sends nothing', () => {
  // Three 0.5 px steps at 1.2: 0.6 each.
  assert.deepEqual(run([['move', 0.5, 0, 16], ['frame'], ['move', 0.5, 0, 16], ['frame'], ['move', 0.5, 0, 16], ['frame'], ['frame']]),
    [{ action: 'move', dx: 1, dy: 0, frame: 2 }]);
  assert.deepEqual(run([['move', -0.5, 0, 16], ['move', -0.5, 0, 16], ['frame']]), [{ action: 'move', dx: -1, dy: 0, frame: 1 }]);
});

test('buttons: the move so far goes first, a held button is pressed once, the drag point before the release', () => {
  const point = { nx: 0.25, ny: 0.5, mon: '1' };
  const cases = [
    { name: 'press after a move', steps: [['move', 2, 0, 16], ['press', 'left']],
      want: [{ action: 'move', dx: 2, dy: 0 }, { action: 'button_down', button: 'left' }] },
    { name: 'pressed twice', steps: [['press', 'left'], ['press', 'left']], want: [{ action: 'button_down', button: 'left' }] },
    { name: 'released, never pressed', steps: [['move', 2, 0, 16], ['release', 'left']], want: [{ action: 'move', dx: 2, dy: 0 }] },
    { name: 'a picture drag', steps: [['press', 'left'], ['dragTo', point], ['release', 'left']],
      want: [{ action: 'button_down', button: 'left' }, { action: 'move_at', ...point }, { action: 'button_up', button: 'left' }] },
    { name: 'the drag point once a frame', steps: [['dragTo', point], ['frame'], ['frame']], want: [{ action: 'move_at', ...point, frame: 1 }] },
  ];
  for (const c of cases) assert.deepEqual(run(c.steps), c.want, c.name);
  const m = createMotion();
  m.press('left');
  m.press('right');
  assert.deepEqual(m.held(), ['left', 'right']);
  m.forgetHeld();
  assert.deepEqual(m.release('left'), [], 'a lost socket forgets the held buttons');
});

test('two fingers scroll a wheel step per 6 px; up is up, or with natural scrolling the content follows', () => {
  const cases = [
    { name: 'fingers up', steps: [['scroll', 'y', -12]], want: { dy: 2 } },
    { name: 'fingers down', steps: [['scroll', 'y', 9], ['scroll', 'y', 3]], want: { dy: -2 } },
    { name: 'fingers right', steps: [['scroll', 'x', 13]], want: { dx: 2 } },
    { name: 'natural, fingers up', steps: [['scroll', 'y', -12]], natural: true, want: { dy: -2 } },
    { name: 'natural, fingers right', steps: [['scroll', 'x', 12]], natural: true, want: { dx: -2 } },
    { name: 'both axes in one frame', steps: [['scroll', 'y', -6], ['scroll', 'x', -6]], want: { dy: 1, dx: -1 } },
  ];
  for (const c of cases) {
    assert.deepEqual(run([...c.steps, ['frame'], ['frame']], { natural: !!c.natural }), [{ action: 'scroll', ...c.want, frame: 1 }], c.name);
  }
  assert.deepEqual(run([['scroll', 'y', -5], ['frame']]), [], 'less than a step waits');
});

test('a hold-to-scroll button: a burst, then a wheel that speeds up, until let go', () => {
  const dys = (recs) => recs.map((r) => r.dy);
  // Five steps' burst at 0.9 a frame, and the hold from 0.22 growing by 13 % (+0.03) a frame.
  assert.deepEqual(dys(run([['hold', 1], ...frames(4)])), [1, 1, 1, 2]);
  assert.deepEqual(dys(run([['hold', -1], ...frames(4)])), [-1, -1, -1, -2]);
  // Its speed tops out at 1.1 a frame.
  const long = dys(run([['hold', 1], ...frames(60)]));
  assert.deepEqual(long.slice(-10).reduce((a, b) => a + b, 0), 11);
  // Let go at once: the burst alone, its five steps (the last may stay a
  // hair short of whole, for more scrolling to complete), then nothing.
  const burst = (n) => dys(run([['hold', 1], ['let go', 1], ...frames(n)])).reduce((a, b) => a + b, 0);
  assert.ok(burst(10) >= 4 && burst(10) <= 5, `burst ${burst(10)}`);
  assert.equal(burst(30), burst(10));
  // The other button let go: this one holds on.
  assert.ok(dys(run([['hold', 1], ['let go', -1], ...frames(10)])).reduce((a, b) => a + b, 0) > 5);
});

test('the touchpad\'s gestures: taps click, a drag holds the left button, steps move and scroll', () => {
  const got = run([
    { type: 'tap', fingers: 1, t: 0 }, { type: 'tap', fingers: 2, t: 0 }, { type: 'tap', fingers: 3, t: 0 },
    { type: 'move', dx: 3, dy: 0, dt: 16 }, { type: 'dragstart' }, { type: 'move', dx: 2, dy: 0, dt: 16 }, ['frame'],
    { type: 'dragend' }, { type: 'scroll', axis: 'y', d: -6 }, ['frame'],
  ]);
  assert.deepEqual(got, [
    { action: 'click', button: 'left' }, { action: 'click', button: 'right' }, { action: 'click', button: 'middle' },
    { action: 'move', dx: 6, dy: 0 }, { action: 'button_down', button: 'left' }, { action: 'move', dx: 2, dy: 0, frame: 1 },
    { action: 'button_up', button: 'left' }, { action: 'scroll', dy: 1, frame: 2 },
  ]);
});
