// The latency badge against delays put on the phone's own path to the
// laptop: a proxy on loopback that holds every byte a set time each way (the
// kernel here has no netem). Round trips and the picture's age read at least
// the delay's round trip, and not far more.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, connect } from 'node:net';
import { setup, waitFor, PORT } from './lib/harness.mjs';
import { paintRoot, TAP_GAP_MS } from './lib/screen.mjs';

// Forwards 127.0.0.1:`port` to the program, each chunk `delay` ms late in
// each direction, in order (a later chunk never overtakes an earlier one,
// whatever the delay was when it came).
async function delayingProxy(port) {
  const proxy = { delay: 0, sockets: new Set() };
  const pipe = (from, to) => {
    const queue = [];
    let lastDue = 0, timer = null;
    const pump = () => {
      timer = null;
      const now = Date.now();
      while (queue.length && queue[0].due <= now) {
        const { buf } = queue.shift();
        if (buf === null) to.end(); else to.write(buf);
      }
      if (queue.length) timer = setTimeout(pump, queue[0].due - now);
    };
    const push = (buf) => {
      lastDue = Math.max(Date.now() + proxy.delay, lastDue);
      queue.push({ buf, due: lastDue });
      if (!timer) timer = setTimeout(pump, Math.max(0, queue[0].due - Date.now()));
    };
    from.on('data', push);
    from.on('end', () => push(null));
    from.on('error', () => to.destroy());
  };
  const server = createServer((client) => {
    const upstream = connect(PORT, '127.0.0.1');
    for (const s of [client, upstream]) { proxy.sockets.add(s); s.on('close', () => proxy.sockets.delete(s)); s.setNoDelay(true); }
    pipe(client, upstream);
    pipe(upstream, client);
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  proxy.origin = `http://127.0.0.1:${port}`;
  proxy.close = async () => { for (const s of proxy.sockets) s.destroy(); await new Promise((r) => server.close(r)); };
  return proxy;
}

let env, laptop, phone, proxy;

// A finger's tap on an element, then the pause after which the next tap is a tap of its own.
async function tapElement(_phone, sel) {
  const c = await phone.centerOf(sel);
  await phone.tapAt(c.x, c.y, 30);
  await new Promise((r) => setTimeout(r, TAP_GAP_MS));
}
before(async () => {
  env = await setup({ screen: '1920x1080x24' });
  ({ laptop, phone } = env);
  paintRoot(laptop.display, [{ x: 0, y: 0, w: 1920, h: 1080, rgb: 0x2040E0 }]);
  proxy = await delayingProxy(8780);
});
after(async () => { await proxy?.close(); await env?.close(); });

const FIGURES = /^Round trip (\d+|–) \/ (\d+|–) ms \(p50 \/ p95\) · picture (\d+|–) ms$/;
async function figures(page) {
  const text = await page.locator('#lagTx').textContent();
  const m = FIGURES.exec(text);
  assert.ok(m, `the badge reads "${text}"`);
  const n = (v) => (v === '–' ? null : Number(v));
  return { p50: n(m[1]), p95: n(m[2]), age: n(m[3]), text };
}

test('the badge, on demand, shows round trips and the picture\'s age that follow a delay put on the path', async () => {
  const page = await phone.newPage();
  await page.goto(`${proxy.origin}/?token=${laptop.token}`, { waitUntil: 'load' });
  await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket through the proxy', 10000);
  assert.equal(await page.locator('#lagTx').isVisible(), false, 'hidden until asked for');
  await tapElement(phone, '#lagBtn');
  assert.equal(await page.locator('#lagBtn').getAttribute('aria-pressed'), 'true');
  await tapElement(phone, '#screenOn');

  // No delay: the laptop answers at once.
  const quiet = await waitFor(async () => { const f = await figures(page); return f.p50 !== null && f.age !== null && f; },
    'figures with no delay', 10000, 100);
  console.log(`no delay: ${quiet.text}`);
  assert.ok(quiet.p50 < 100 && quiet.age < 200, `no delay: ${quiet.text}`);

  for (const delay of [150, 60]) {
    proxy.delay = delay;
    const rtt = 2 * delay;
    // Off and on again: only samples taken under this delay count.
    await tapElement(phone, '#lagBtn');
    assert.equal(await page.locator('#lagTx').isVisible(), false);
    await tapElement(phone, '#lagBtn');
    const f = await waitFor(async () => {
      const g = await figures(page);
      // Enough samples: two seconds of pings, and a picture measured.
      return g.p95 !== null && g.age !== null && (await page.evaluate(() => koviTest.state().roundTrips)) >= 4 && g;
    }, `figures at ${delay} ms each way`, 20000, 100);
    console.log(`${delay} ms each way: ${f.text}`);
    assert.ok(f.p50 >= rtt - 2 && f.p50 <= rtt + 250, `${delay} ms each way: round trip ${f.text}`);
    assert.ok(f.p95 >= f.p50 && f.p95 <= rtt + 400, `${delay} ms each way: p95 ${f.text}`);
    // A frame is asked for and answered through the delay: one round trip
    // at least, with the capture and the drawing on top.
    assert.ok(f.age >= rtt - 2 && f.age <= rtt + 400, `${delay} ms each way: picture ${f.text}`);
  }

  // Both languages, off again.
  await page.evaluate(() => koviTest.setLang('id'));
  assert.match(await page.locator('#lagTx').textContent(), /^Pulang-pergi \d+ \/ \d+ ms \(p50 \/ p95\) · gambar \d+ ms$/);
  await page.evaluate(() => koviTest.setLang('en'));
  await tapElement(phone, '#lagBtn');
  assert.equal(await page.locator('#lagTx').isVisible(), false);
  const pings = await page.evaluate(() => koviTest.state().pings);
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await page.evaluate(() => koviTest.state().pings), pings, 'no pings while the badge is off');
  await phone.closePage();
});
