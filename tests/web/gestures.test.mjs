// The touchpad's further gestures as a finger makes them, on the real program
// with a recording xdotool: drags by a still hold and by a tap and a touch
// that stays, the held button let go in every way a drag can end, and
// natural and sideways scrolling.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, xdotool, pointerAt } from './lib/harness.mjs';
import { expectedRecords, DRAG_GAP } from './lib/pad_replay.mjs';

let env, laptop, phone, page;
before(async () => { env = await setup(); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
async function openPage() {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await page.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 10000 });
  laptop.clear();
}
beforeEach(openPage);
afterEach(async () => { await phone.closePage(); });

const records = (entries) => entries.filter((e) => e.kind === 'ws').map((e) => ({ ...e.rec, frame: e.frame }));
const natural = () => page.evaluate(() => localStorage.getItem('kovi-natural') === '1');

async function sentAndWanted(from) {
  const all = await phone.log();
  const want = expectedRecords(all, { natural: await natural() }).filter((r) => r.at >= from);
  return { log: all.slice(from), sent: records(all.slice(from)), want };
}

async function padPoint(fx, fy) {
  const { box } = await phone.centerOf('#pad');
  return { x: Math.round(box.x + box.width * fx), y: Math.round(box.y + box.height * fy) };
}

const line = (from, step, n) => Array.from({ length: n + 1 }, (_, i) => ({ x: from.x + step.x * i, y: from.y + step.y * i }));
// The action records that are not moves, in order, as the page sent them.
const buttons = (recs) => recs.filter((r) => r.action && r.action !== 'move').map(({ action, button }) => ({ action, button }));
const sum = (recs, action, field) => recs.filter((r) => r.action === action).reduce((n, r) => n + (r[field] ?? 0), 0);

// The pointer and button runs of the laptop, in order: moves folded into one
// 'move' marker between the button runs.
function buttonRuns(runs) {
  const out = [];
  for (const r of runs) {
    if (r[0] === 'mousemove' && r.length === 3) {
      if (out.at(-1) !== 'move') out.push('move');
    } else if (r[0] !== 'getmouselocation') out.push(r.join(' '));
  }
  return out;
}

// A drag, made by `touch` from `start`; tried again while the machine
// delivered the touches too late for the gesture the case means (`seen`).
async function dragCase(name, start, touch, seen) {
  for (let attempt = 0; ; attempt++) {
    xdotool(laptop.display, 'mousemove', '300', '300');
    laptop.clear();
    const from = await phone.logLength();
    await touch(start);
    await phone.waitFrames(3, 400);
    const r = await sentAndWanted(from);
    if (seen(r.log)) return r;
    assert.ok(attempt < 6, `${name}: the touches never reached the page in time`);
    await laptop.settle();
  }
}

const pointerLog = (log) => log.filter((e) => e.kind.startsWith('pointer') && e.pad);

test('a still hold then a move, or a tap and a touch that stays, drags: button down, the moves, button up', async () => {
  const step = { x: 7, y: 4 }, steps = 12;
  const cases = [
    {
      name: 'hold still, then move',
      touch: (p) => phone.gesture([line(p, step, steps)], { downMs: 480, stepMs: 30, holdMs: 60 }),
      // Still for the hold before the first move.
      seen: (log) => { const [d, m] = pointerLog(log); return m && m.kind === 'pointermove' && m.ts - d.ts >= 380; },
    },
    {
      name: 'tap, then touch and move',
      touch: (p) => phone.sequence([
        { at: 0, type: 'touchStart', points: [p] }, { at: 60, type: 'touchEnd', points: [] },
        { at: 120, type: 'touchStart', points: [p] },
        ...line(p, step, steps).slice(1).map((q, i) => ({ at: 150 + 30 * i, type: 'touchMove', points: [q] })),
        { at: 150 + 30 * steps + 60, type: 'touchEnd', points: [] }]),
      // The first tap short, the second touch soon after it.
      seen: (log) => {
        const ev = pointerLog(log);
        const [d1, u1] = ev, d2 = ev.find((e, i) => i > 1 && e.kind === 'pointerdown');
        return u1?.kind === 'pointerup' && u1.ts - d1.ts < 200 && d2 && d2.ts - u1.ts < DRAG_GAP - 40 && d2.now - u1.now < DRAG_GAP - 40;
      },
    },
  ];
  for (const c of cases) {
    const start = await padPoint(0.2, 0.25);
    const { sent, want } = await dragCase(c.name, start, c.touch, c.seen);
    const expected = [{ action: 'button_down', button: 'left' }, { action: 'button_up', button: 'left' }];
    assert.deepEqual(buttons(want), expected, `${c.name}: the touches call for a drag`);
    assert.deepEqual(buttons(sent), expected, `${c.name}: sent ${JSON.stringify(sent)}`);
    // The moves between down and up carry the drag; what came before is the hold's wobble.
    const down = sent.findIndex((r) => r.action === 'button_down'), up = sent.findIndex((r) => r.action === 'button_up');
    const during = sent.slice(down, up);
    assert.ok(sum(during, 'move', 'dx') > 40, `${c.name}: the pointer moves while held: ${JSON.stringify(during)}`);
    assert.equal(sum(sent, 'move', 'dx'), sum(want, 'move', 'dx'), `${c.name}: moves as the fingers give`);
    assert.equal(sum(sent, 'move', 'dy'), sum(want, 'move', 'dy'), `${c.name}: moves as the fingers give`);
    await laptop.settle();
    assert.deepEqual(buttonRuns(laptop.runs()), sum(sent.slice(0, down), 'move', 'dx') ? ['move', 'mousedown 1', 'move', 'mouseup 1'] : ['mousedown 1', 'move', 'mouseup 1'],
      `${c.name}: the laptop presses, moves, and lets go: ${JSON.stringify(laptop.runs())}`);
    assert.deepEqual(pointerAt(laptop.display), { x: 300 + sum(sent, 'move', 'dx'), y: 300 + sum(sent, 'move', 'dy') });
  }
});

test('a held button is let go when the page is hidden, and by the laptop when the socket closes', async () => {
  const holdAndMove = async () => {
    const start = await padPoint(0.2, 0.25);
    await phone.touch('touchStart', [start]);
    await page.waitForTimeout(450);
    for (let i = 1; i <= 4; i++) await phone.touch('touchMove', [{ x: start.x + 8 * i, y: start.y }]);
    await waitFor(async () => (await phone.sent()).some((e) => e.rec?.action === 'button_down'), 'the press');
    await waitFor(() => laptop.runs().some((r) => r.join(' ') === 'mousedown 1'), 'the laptop to press');
  };

  // Hidden, as when the phone's screen goes off: the page lets go itself.
  await holdAndMove();
  const from = await phone.logLength();
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await waitFor(() => laptop.runs().some((r) => r.join(' ') === 'mouseup 1'), 'the laptop to let go');
  assert.deepEqual(buttons(records(await phone.log(null, from))), [{ action: 'button_up', button: 'left' }]);
  // The finger lifting later sends nothing more.
  await phone.touch('touchEnd', []);
  await phone.waitFrames(3, 300);
  assert.deepEqual(buttons(records(await phone.log(null, from))), [{ action: 'button_up', button: 'left' }]);
  await phone.closePage();

  // The phone gone mid-drag: nothing more comes from it, and the laptop lets go.
  await openPage();
  await holdAndMove();
  await laptop.settle();
  laptop.clear();
  // Nothing the page might still send on its way out reaches the laptop.
  await page.evaluate(() => { koviTest.muteSocket(); });
  await phone.closePage();
  await waitFor(() => laptop.runs().some((r) => r.join(' ') === 'mouseup 1'), 'the laptop to let go of the closed socket\'s button', 10000);
  await laptop.settle();
  assert.deepEqual(laptop.runs().filter((r) => r[0] !== 'mousemove' && r[0] !== 'getmouselocation'), [['mouseup', '1']]);
  await openPage();  // for the after-each hook
});

// The sum of the wheel clicks the laptop ran, by axis: up and right positive.
function wheelOf(runs) {
  const n = { dy: 0, dx: 0 };
  for (const r of runs) {
    if (r[0] !== 'click') continue;
    const count = r[1] === '--repeat' ? Number(r[2]) : 1;
    const button = r[r.length - 1];
    if (button === '4') n.dy += count;
    else if (button === '5') n.dy -= count;
    else if (button === '7') n.dx += count;
    else if (button === '6') n.dx -= count;
  }
  return n;
}

test('natural scrolling, remembered, turns the wheel with the content; two fingers sideways scroll sideways', async () => {
  const swipe = async (step) => {
    laptop.clear();
    const a = await padPoint(step.x < 0 ? 0.55 : 0.25, step.y < 0 ? 0.75 : 0.25);
    const b = await padPoint(step.x < 0 ? 0.75 : 0.45, step.y < 0 ? 0.75 : 0.25);
    const from = await phone.logLength();
    await phone.gesture([line(a, step, 10), line(b, step, 10)], { stepMs: 30, holdMs: 200 });
    await phone.waitFrames(3);
    const { sent, want } = await sentAndWanted(from);
    assert.deepEqual(sent.filter((r) => r.action !== 'scroll'), [], 'two fingers only scroll');
    await laptop.settle(400, 20000);
    return { sent: { dy: sum(sent, 'scroll', 'dy'), dx: sum(sent, 'scroll', 'dx') }, want: { dy: sum(want, 'scroll', 'dy'), dx: sum(want, 'scroll', 'dx') }, wheel: wheelOf(laptop.runs()) };
  };
  // Fingers 60 px each: 20 wheel steps, on the axis they take.
  const cases = [
    { natural: false, step: { x: 0, y: -6 }, wheel: { dy: 20, dx: 0 } },
    { natural: false, step: { x: -6, y: 0 }, wheel: { dy: 0, dx: -20 } },
    { natural: true, step: { x: 0, y: -6 }, wheel: { dy: -20, dx: 0 } },
    { natural: true, step: { x: -6, y: 1 }, wheel: { dy: 0, dx: 20 } },
  ];
  for (const c of cases) {
    if (c.natural !== await natural()) {
      const sw = await phone.centerOf('#natural');
      await phone.tapAt(sw.x, sw.y);
      await waitFor(async () => (await natural()) === c.natural, 'the switch');
      // Remembered like the language: a reload keeps it.
      await phone.open('/');
      await page.waitForFunction(() => koviTest.state().connected === true, null, { timeout: 10000 });
      assert.equal(await page.locator('#natural').isChecked(), c.natural);
    }
    const r = await swipe(c.step);
    const name = `${c.natural ? 'natural' : 'default'} ${JSON.stringify(c.step)}`;
    assert.deepEqual(r.want, c.wheel, `${name}: the fingers call for ${JSON.stringify(c.wheel)}`);
    assert.ok(Math.abs(r.sent.dy - c.wheel.dy) <= 1 && Math.abs(r.sent.dx - c.wheel.dx) <= 1 && (c.wheel.dx === 0) === (r.sent.dx === 0),
      `${name}: sent ${JSON.stringify(r.sent)}`);
    assert.deepEqual(r.wheel, r.sent, `${name}: the laptop's wheel`);
  }
});
