// The touchpad and the hold-to-scroll buttons as a finger uses them: what the
// page sends, frame by frame, against what the touches should give, and what
// the laptop's pointer and wheel actually did.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, xdotool, pointerAt } from './lib/harness.mjs';
import { expectedRecords } from './lib/pad_replay.mjs';

let env, laptop, phone, page;
before(async () => { env = await setup(); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
beforeEach(async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await page.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 10000 });
  laptop.clear();
});
afterEach(async () => { await phone.closePage(); });

// Records the page sent over the socket, without the probe's extras.
const records = (entries) => entries.filter((e) => e.kind === 'ws').map((e) => ({ ...e.rec, frame: e.frame }));

// What the page sent since log index `from`, and what the touches since the
// page's load call for in that stretch.
async function sentAndWanted(from) {
  const all = await phone.log();
  const log = all.slice(from);
  const want = expectedRecords(all).filter((r) => r.at >= from);
  return { log, sent: records(log), want };
}

// A point of the pad `fx`, `fy` of the way across its visible box, checked to
// be the pad (or inside it) where a finger lands.
async function padPoint(fx, fy) {
  const { box } = await phone.centerOf('#pad');
  const x = Math.round(box.x + box.width * fx), y = Math.round(box.y + box.height * fy);
  const onPad = await page.evaluate(([px, py]) => !!document.elementFromPoint(px, py)?.closest('#pad'), [x, y]);
  assert.ok(onPad, `(${x}, ${y}) lands on the pad`);
  return { x, y };
}

const line = (from, step, n) => Array.from({ length: n + 1 }, (_, i) => ({ x: from.x + step.x * i, y: from.y + step.y * i }));

// Compares running sums frame by frame; floating rounding may shift one unit
// between neighbouring frames, never more.
function assertTracks(actual, expected, action, field) {
  const frames = [...new Set([...actual, ...expected].filter((r) => r.action === action).map((r) => r.frame))].sort((a, b) => a - b);
  let a = 0, e = 0;
  for (const f of frames) {
    a += actual.filter((r) => r.action === action && r.frame === f).reduce((s, r) => s + r[field], 0);
    e += expected.filter((r) => r.action === action && r.frame === f).reduce((s, r) => s + r[field], 0);
    assert.ok(Math.abs(a - e) <= 1, `${action} ${field}: sent ${a} by frame ${f}, touches give ${e}`);
  }
  assert.ok(Math.abs(a - e) <= 1, `${action} ${field} in all: sent ${a}, touches give ${e}`);
  return a;
}

// The sum of the wheel clicks the laptop ran: up positive.
function wheelOf(runs) {
  let n = 0;
  for (const r of runs) {
    if (r[0] !== 'click') continue;
    const count = r[1] === '--repeat' ? Number(r[2]) : 1;
    const button = r[r.length - 1];
    if (button === '4') n += count;
    else if (button === '5') n -= count;
  }
  return n;
}

test('a swipe sends at most one merged move per frame, accelerated by finger speed and the speed slider', async () => {
  // Each case keeps the finger's speed in one band of the acceleration.
  const cases = [
    { name: 'slow', step: { x: 2, y: 0 }, band: [0, 3], sens: null },
    { name: 'medium', step: { x: 3, y: -4 }, band: [3, 10], sens: null },
    { name: 'fast', step: { x: -12, y: 5 }, band: [10, Infinity], sens: null },
    { name: 'fast at half speed', step: { x: 12, y: 0 }, band: [10, Infinity], sens: '0.5' },
    { name: 'fast at double speed', step: { x: 11, y: 0 }, band: [10, Infinity], sens: '2' },
  ];
  for (const c of cases) {
    if (c.sens) {
      await page.locator('#sens').fill(c.sens);
      assert.equal(await page.locator('#sensVal').textContent(), `${Number(c.sens).toFixed(1)}×`);
    }
    // One finger event per 40 ms, slower than the frames, so that steps reach
    // the page as pointer moves of their own; a busy machine draws fewer
    // frames and merges steps, so the swipe is tried again slower. Four moves
    // at the case's speed tell its factor from its neighbours' beyond the
    // rounding allowed.
    for (let attempt = 0, stepMs = 40; ; attempt++, stepMs *= 2) {
      const inBand = await swipeOnce(c, stepMs);
      if (inBand >= 4) break;
      assert.ok(attempt < 3, `${c.name}: only ${inBand} of 12 finger moves kept their speed, even at ${stepMs} ms a step`);
    }
  }
});

// One swipe of 12 steps of `c.step`; checks what the page sent and what the
// laptop did, and returns how many finger moves reached the page at the
// case's speed.
async function swipeOnce(c, stepMs) {
  // Room on the laptop screen for the whole swipe.
  const origin = { x: c.step.x < 0 ? 1180 : 100, y: c.step.y < 0 ? 700 : 100 };
  xdotool(laptop.display, 'mousemove', String(origin.x), String(origin.y));
  laptop.clear();
  const start = await padPoint(c.step.x < 0 ? 0.85 : 0.15, c.step.y < 0 ? 0.7 : 0.2);
  const from = await phone.logLength();
  await phone.gesture([line(start, c.step, 12)], { stepMs, holdMs: 60 });
  await phone.waitFrames(3);
  const { log, sent, want } = await sentAndWanted(from);
  const moves = log.filter((e) => e.kind === 'pointermove' && e.pad);
  const mags = moves.map((m, i) => {
    const prev = i ? moves[i - 1] : log.find((e) => e.kind === 'pointerdown' && e.pad);
    return Math.hypot(m.x - prev.x, m.y - prev.y);
  });
  const inBand = mags.filter((mag) => mag >= c.band[0] && mag < c.band[1]);
  if (inBand.length < 4) console.log(`${c.name} at ${stepMs} ms a step: finger moves of ${mags.map((m) => m.toFixed(1)).join(' ')}`);

  assert.ok(sent.every((r) => r.action === 'move'), `${c.name}: only moves: ${JSON.stringify(sent)}`);
  for (const r of sent) {
    assert.ok(r.frame !== null, `${c.name}: moves are sent from the frame callback`);
    assert.ok(Number.isInteger(r.dx) && Number.isInteger(r.dy) && (r.dx || r.dy), `${c.name}: whole, non-zero move ${JSON.stringify(r)}`);
  }
  assert.equal(new Set(sent.map((r) => r.frame)).size, sent.length, `${c.name}: one move per frame at most`);
  assert.deepEqual(log.filter((e) => e.kind === 'vibrate'), [], `${c.name}: moves do not vibrate`);
  const dx = assertTracks(sent, want, 'move', 'dx');
  const dy = assertTracks(sent, want, 'move', 'dy');

  // The laptop pointer went exactly as far as the page said.
  const target = { x: origin.x + dx, y: origin.y + dy };
  await waitFor(() => { const p = pointerAt(laptop.display); return p.x === target.x && p.y === target.y; }, 'the pointer', 8000, 50)
    .catch(() => {});
  await laptop.settle();
  assert.deepEqual(pointerAt(laptop.display), target, `${c.name}: laptop pointer`);
  const runs = laptop.runs().filter((r) => r[0] === 'mousemove');
  assert.ok(runs.length >= 1 && runs.length <= sent.length, `${c.name}: ${runs.length} pointer moves for ${sent.length} records`);
  assert.equal(laptop.runs().filter((r) => r[0] === 'click').length, 0, `${c.name}: a swipe does not click`);
  return inBand.length;
}

// How long the page saw the pad touched: first pointer down to last up.
function touchedFor(log) {
  const down = log.find((e) => e.kind === 'pointerdown' && e.pad);
  const up = log.filter((e) => (e.kind === 'pointerup' || e.kind === 'pointercancel') && e.pad).at(-1);
  return up.now - down.now;
}

test('a short tap clicks once, two fingers right, three the middle button; a long press or a drag do not; a quick double tap clicks twice', async () => {
  // `seen` is what the touches must have looked like to the page for the case
  // to hold: on a busy machine a 70 ms tap can arrive stretched, and is tried again.
  // The page's own bound is 250 ms; the probe times events just before the
  // page's handlers do.
  const quick = (ms) => ms < 235, long = (ms) => ms > 265;
  const cases = [
    { name: 'tap', fingers: (p) => [[p]], holdMs: 70, seen: quick, clicks: 1, button: 'left', xbutton: '1' },
    { name: 'tap with a 3 px wobble', fingers: (p) => [[p, { x: p.x + 2, y: p.y + 2 }]], stepMs: 30, holdMs: 40, seen: quick, clicks: 1, button: 'left', xbutton: '1' },
    { name: 'two-finger tap', fingers: (p) => [[p], [{ x: p.x + 60, y: p.y }]], holdMs: 70, seen: quick, clicks: 1, button: 'right', xbutton: '3' },
    { name: 'three-finger tap', fingers: (p) => [[p], [{ x: p.x + 50, y: p.y }], [{ x: p.x - 50, y: p.y }]], holdMs: 70, seen: quick, clicks: 1, button: 'middle', xbutton: '2' },
    { name: 'long press', fingers: (p) => [[p]], holdMs: 450, seen: long, clicks: 0 },
    // One move: each move waits for a frame, and a busy machine draws few.
    { name: 'short drag of 8 px', fingers: (p) => [[p, { x: p.x + 8, y: p.y }]], stepMs: 20, holdMs: 20, seen: quick, clicks: 0 },
  ];
  for (const c of cases) {
    let log, sent, want;
    for (let attempt = 0; ; attempt++) {
      laptop.clear();
      const p = await padPoint(0.5, 0.35);
      const from = await phone.logLength();
      await phone.gesture(c.fingers(p), { stepMs: c.stepMs ?? 16, holdMs: c.holdMs });
      // A one-finger tap's click waits a moment for a drag that does not come.
      await phone.waitFrames(3, 400);
      ({ log, sent, want } = await sentAndWanted(from));
      if (c.seen(touchedFor(log))) break;
      assert.ok(attempt < 9, `${c.name}: the machine never delivered the touches in time (last ${Math.round(touchedFor(log))} ms)`);
      await laptop.settle();
    }
    const clicks = sent.filter((r) => r.action === 'click').map((r) => ({ action: r.action, button: r.button }));
    const wanted = want.filter((r) => r.action === 'click').map((r) => ({ action: r.action, button: r.button }));
    assert.equal(wanted.length, c.clicks, `${c.name}: the touches as delivered call for ${c.clicks} click(s)`);
    assert.deepEqual(clicks, wanted, `${c.name}: clicks sent`);
    const record = `{"action":"click","button":"${c.button}"}`;
    assert.ok(log.filter((e) => e.kind === 'ws').every((e) => e.text === record || e.rec.action === 'move'),
      `${c.name}: the click record is exactly ${record}`);
    await laptop.settle();
    assert.deepEqual(laptop.runs().filter((r) => r[0] === 'click'), Array(c.clicks).fill(['click', c.xbutton]), `${c.name}: laptop clicks`);
  }

  // Two taps 150 ms apart: two clicks, and the page does not zoom.
  for (let attempt = 0; ; attempt++) {
    laptop.clear();
    const p = await padPoint(0.5, 0.35);
    const from = await phone.logLength();
    await phone.sequence([
      { at: 0, type: 'touchStart', points: [p] }, { at: 50, type: 'touchEnd', points: [] },
      { at: 200, type: 'touchStart', points: [p] }, { at: 250, type: 'touchEnd', points: [] }]);
    await phone.waitFrames(3, 300);
    const log = await phone.log(null, from);
    const ups = log.filter((e) => e.kind === 'pointerup' && e.pad);
    const downs = log.filter((e) => e.kind === 'pointerdown' && e.pad);
    // Each tap short, the second within the browser's double-tap time.
    const fast = ups.length === 2 && ups[0].now - downs[0].now < 235 && ups[1].now - downs[1].now < 235 &&
      downs[1].now - ups[0].now < 320;
    if (!fast) {
      assert.ok(attempt < 7, `double tap never delivered in time; last seen ${JSON.stringify(log.filter((e) => e.kind.startsWith('pointer')).map((e) => [e.kind, Math.round(e.now)]))}`);
      await laptop.settle();
      continue;
    }
    await laptop.settle(400);
    assert.deepEqual(laptop.runs(), [['click', '1'], ['click', '1']]);
    assert.equal(await page.evaluate(() => visualViewport.scale), 1);
    break;
  }
});

test('two fingers scroll by their summed vertical travel over six, up for fingers moving up', async () => {
  const cases = [
    { name: 'up 60 px', step: -6, steps: 10, wheel: 20 },
    { name: 'down 36 px', step: 4, steps: 9, wheel: -12 },
  ];
  for (const c of cases) {
    laptop.clear();
    const a = await padPoint(0.3, c.step < 0 ? 0.75 : 0.2);
    const b = await padPoint(0.7, c.step < 0 ? 0.75 : 0.2);
    const from = await phone.logLength();
    await phone.gesture([line(a, { x: 0, y: c.step }, c.steps), line(b, { x: 0, y: c.step }, c.steps)],
      { stepMs: 30, holdMs: 200 });
    await phone.waitFrames(3);
    const { log, sent, want } = await sentAndWanted(from);
    assert.deepEqual(sent.filter((r) => r.action !== 'scroll'), [],
      `${c.name}: two fingers neither move nor click; the page saw ${JSON.stringify(log.filter((e) => e.kind.startsWith('pointer')).map((e) => [e.kind, e.id, e.x, e.y, Math.round(e.now)]))}`);
    assert.equal(new Set(sent.map((r) => r.frame)).size, sent.length, `${c.name}: one scroll per frame at most`);
    const total = assertTracks(sent, want, 'scroll', 'dy');
    assert.ok(Math.abs(total - c.wheel) <= 1, `${c.name}: scrolled ${total}, fingers travelled for ${c.wheel}`);
    await laptop.settle(400, 20000);
    assert.equal(wheelOf(laptop.runs()), total, `${c.name}: laptop wheel`);
  }
});

test('holding a scroll button bursts five steps, then streams each frame until released', async () => {
  for (const dir of [1, -1]) {
    laptop.clear();
    const { x, y } = await phone.centerOf(`[data-scrollhold="${dir}"]`);
    const from = await phone.logLength();
    // Held for a dozen frames, however long a busy machine takes to draw them.
    await phone.touch('touchStart', [{ x, y }]);
    await phone.waitFrames(12, 300);
    await phone.touch('touchEnd', []);
    // The burst drains over six frames, even after a release.
    await phone.waitFrames(8, 300);
    const { log, sent, want } = await sentAndWanted(from);
    assert.ok(sent.length > 0 && sent.every((r) => r.action === 'scroll' && Math.sign(r.dy) === dir),
      `direction ${dir}: scrolls only, that way: ${JSON.stringify(sent)}`);
    assert.equal(new Set(sent.map((r) => r.frame)).size, sent.length, 'one scroll per frame at most');
    const total = assertTracks(sent, want, 'scroll', 'dy');
    // The first frames of a fresh page: 0.9 of the burst plus the growing
    // stream, one step each (later presses start from a carried fraction).
    if (dir === 1) assert.deepEqual(sent.slice(0, 3).map((r) => r.dy), [1, 1, 1], `one step in each of the first frames: ${JSON.stringify(sent.slice(0, 4))}`);
    assert.ok(Math.abs(total) > 5, `burst and stream: ${total}`);
    // After the release only what the burst may still hold.
    const up = log.findIndex((e) => e.kind === 'pointerup' && e.hold === dir);
    const frameAtUp = log.slice(0, up).filter((e) => e.kind === 'frame').at(-1).n;
    assert.deepEqual(sent.filter((r) => r.frame > frameAtUp).map((r) => r.dy),
      want.filter((r) => r.frame > frameAtUp).map((r) => r.dy), 'scrolling stops on release');
    const vib = log.filter((e) => e.kind === 'vibrate');
    assert.ok(vib.every((v) => v.p === 8), 'vibrations of 8 ms');
    assert.equal(vib.length, sent.length + 1, 'the press and each scroll vibrate');
    await laptop.settle(400, 30000);
    assert.equal(wheelOf(laptop.runs()), total, 'laptop wheel');
  }
});

test('pressing Scroll down while Scroll up is held switches to down, and letting go of Scroll up does not stop it', async () => {
  const up = await phone.centerOf('[data-scrollhold="1"]');
  const downBox = await page.evaluate(() => document.querySelector('[data-scrollhold="-1"]').getBoundingClientRect().toJSON());
  const down = { x: downBox.x + downBox.width / 2, y: downBox.y + downBox.height / 2 };
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('[data-scrollhold]')?.getAttribute('data-scrollhold'),
    [down.x, down.y]), '-1', 'both buttons in reach of a finger');
  laptop.clear();
  const from = await phone.logLength();
  const f0 = { x: up.x, y: up.y, id: 0 }, f1 = { x: down.x, y: down.y, id: 1 };
  await phone.touch('touchStart', [f0]);
  await phone.waitFrames(6, 200);
  await phone.touch('touchStart', [f0, f1]);
  await phone.waitFrames(6, 200);
  await phone.touch('touchEnd', [f0]); // the Scroll up finger lifts
  await phone.waitFrames(6, 400);
  const { log: during } = await sentAndWanted(from);
  await phone.touch('touchEnd', []);
  await phone.waitFrames(8, 300);

  const { log, sent, want } = await sentAndWanted(from);
  const upLifted = log.findIndex((e) => e.kind === 'pointerup' && e.hold === 1);
  const downLifted = log.findIndex((e) => e.kind === 'pointerup' && e.hold === -1);
  assert.ok(upLifted > 0 && downLifted > upLifted && upLifted < during.length, 'Scroll up let go first');
  const frameOf = (i) => log.slice(0, i).filter((e) => e.kind === 'frame').at(-1).n;
  const between = sent.filter((r) => r.frame > frameOf(upLifted) && r.frame <= frameOf(downLifted));
  assert.ok(between.length >= 3 && between.every((r) => r.dy < 0), `still scrolling down after Scroll up let go: ${JSON.stringify(between)}`);
  assertTracks(sent, want, 'scroll', 'dy');
  assert.deepEqual(sent.filter((r) => r.frame > frameOf(downLifted)).map((r) => r.dy),
    want.filter((r) => r.frame > frameOf(downLifted)).map((r) => r.dy), 'it stops when Scroll down is let go');
  await laptop.settle(400, 30000);
  assert.equal(wheelOf(laptop.runs()), sent.reduce((n, r) => n + r.dy, 0), 'laptop wheel');
});

test('the same finger path moves the pointer as far at 60 and at 120 events a second', async () => {
  // Steps per 60th of a second in the fast and the slow band; at 120 events
  // a second each event carries half of one.
  const cases = [
    { name: 'fast', step60: 14, factor: 3.0 },
    { name: 'slow', step60: 4, factor: 2.0 },
  ];
  const n60 = 16;
  for (const c of cases) {
    const travel = {};
    for (const hz of [60, 120]) {
      xdotool(laptop.display, 'mousemove', '100', '400');
      laptop.clear();
      const steps = n60 * hz / 60, step = c.step60 * 60 / hz;
      const start = await padPoint(0.1, 0.5);
      const from = await phone.logLength();
      // Sent 40 ms apart, so that the page takes each as a move of its own,
      // and stamped at the phone's rate.
      await phone.gesture([line(start, { x: step, y: 0 }, steps)], { stepMs: 40, stampMs: 1000 / hz, holdMs: 60 });
      await phone.waitFrames(3);
      const { log, sent, want } = await sentAndWanted(from);
      const moves = log.filter((e) => e.kind === 'pointermove' && e.pad);
      const gaps = moves.slice(1).map((m, i) => m.ts - moves[i].ts).sort((a, b) => a - b);
      assert.ok(Math.abs(gaps[gaps.length >> 1] - 1000 / hz) < 1.5, `${c.name} at ${hz} Hz: the page saw events ${gaps.join(' ')} ms apart`);
      const dx = assertTracks(sent, want, 'move', 'dx');
      await waitFor(() => pointerAt(laptop.display).x === 100 + dx, `the pointer at ${100 + dx}`, 8000, 50).catch(() => {});
      await laptop.settle();
      travel[hz] = pointerAt(laptop.display).x - 100;
      assert.equal(travel[hz], dx, `${c.name} at ${hz} Hz: the laptop went as far as the page said`);
    }
    const finger = n60 * c.step60;
    assert.ok(Math.abs(travel[60] - finger * c.factor) <= 2, `${c.name}: ${travel[60]} px at 60 Hz for ${finger} px of finger, as ever`);
    assert.ok(Math.abs(travel[120] - travel[60]) <= 2, `${c.name}: ${travel[120]} px at 120 Hz, ${travel[60]} px at 60 Hz`);
  }
});
