// The harness itself: a phone-shaped Chromium whose touches reach the page as
// touch pointers, and a laptop side that records what the program carried out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Laptop, Phone, xdotool, pointerAt } from './lib/harness.mjs';

let phone;
before(async () => { phone = await Phone.launch(); });
after(async () => { await phone?.close(); });

// Sends action records over a WebSocket of the page's own origin, as the page
// does, and returns the first `replies` replies.
async function sendFromPage(page, token, records, replies) {
  return page.evaluate(([tok, recs, n]) => new Promise((resolve, reject) => {
    const got = [];
    const ws = new WebSocket(`ws://${location.host}/ws?token=${encodeURIComponent(tok)}`);
    ws.onopen = () => recs.forEach((r) => ws.send(JSON.stringify(r)));
    ws.onmessage = (m) => { got.push(JSON.parse(m.data)); if (got.length === n) { resolve(got); ws.close(); } };
    ws.onerror = () => reject(new Error('socket error'));
    setTimeout(() => reject(new Error(`${got.length} replies of ${n}`)), 5000);
  }), [token, records, replies]);
}

test('the phone is a 390x844 touch screen at scale 3, and a timed tap arrives as touch pointers', async () => {
  const laptop = await new Laptop().start();
  try {
    const page = await phone.newPage();
    await phone.open(`/?token=${laptop.token}`);
    assert.equal(await page.title(), 'KOVI');
    const shape = await page.evaluate(() => ({
      w: innerWidth, h: innerHeight, dpr: devicePixelRatio, touch: navigator.maxTouchPoints > 0,
    }));
    assert.deepEqual(shape, { w: 390, h: 844, dpr: 3, touch: true });

    const from = await phone.logLength();
    await phone.gesture([[{ x: 100, y: 200 }, { x: 104, y: 203 }, { x: 110, y: 207 }]], { stepMs: 60, holdMs: 40 });
    await phone.waitFrames(2);
    const events = (await phone.log(null, from)).filter((e) => e.kind.startsWith('pointer') && e.kind !== 'pointerleave');
    const seen = events.map((e) => [e.kind, e.ptype, Math.round(e.x), Math.round(e.y)]);
    // A busy browser may fold the first move into the second, never lose the last.
    const moves = seen.filter((e) => e[0] === 'pointermove').map((e) => `${e[2]},${e[3]}`);
    assert.ok(['104,203 110,207', '110,207'].includes(moves.join(' ')), `moves ${moves.join(' ')}`);
    assert.deepEqual(seen[0], ['pointerdown', 'touch', 100, 200]);
    assert.deepEqual(seen.at(-1), ['pointerup', 'touch', 110, 207]);
    const down = events[0].ts, up = events.at(-1).ts;
    assert.ok(up - down >= 120, `the gesture took ${up - down} ms, its steps were real delays`);
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});

test('the laptop side records what the program carried out, in control and in view-only mode', async () => {
  for (const control of [true, false]) {
    const laptop = await new Laptop({ control }).start();
    try {
      const page = await phone.newPage();
      await phone.open(`/?token=${laptop.token}`);
      if (control) xdotool(laptop.display, 'mousemove', '100', '100');
      const replies = await sendFromPage(page, laptop.token, [
        { action: 'click', button: 'right' }, { action: 'move', dx: 15, dy: -7 },
        { action: 'search', site: 'netflix', text: 'dark' }], 2);
      assert.deepEqual(replies, [{ ack: 'click' }, { ack: 'search' }]);
      await laptop.settle();
      if (control) {
        assert.deepEqual(laptop.runs(), [['click', '3'], ['getmouselocation', '--shell'], ['mousemove', '115', '93']]);
        assert.deepEqual(pointerAt(laptop.display), { x: 115, y: 93 });
      } else {
        assert.deepEqual(laptop.runs(), []);
        assert.deepEqual(laptop.simLines(), ['xdotool click 3', 'move 15,-7']);
      }
      assert.deepEqual(laptop.opens(), ['https://www.netflix.com/search?q=dark']);
    } finally {
      await phone.closePage();
      await laptop.close();
    }
  }
});
