// A page that sits in a hand for hours must rest when nothing happens: once
// connected no animation runs (nor with reduced motion asked for), and the
// touchpad's animation frames run only while a finger or a hold button is
// down.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, sleep } from './lib/harness.mjs';

let env, laptop, phone, page;
before(async () => {
  env = await setup();
  ({ laptop, phone } = env);
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await page.waitForFunction(() => window.koviTest?.state().connected === true, null, { timeout: 10000 });
});
after(async () => { await phone?.closePage(); await env?.close(); });

// What runs by the Animation API (pseudo-elements' animations included).
const running = () => page.evaluate(() => document.getAnimations()
  .filter((a) => a.playState === 'running')
  .map((a) => `${a.animationName ?? a.id} on ${a.effect?.target?.className?.baseVal ?? a.effect?.target?.className ?? a.effect?.pseudoElement ?? ''}`));
const frames = () => page.evaluate(() => ({ pad: koviTest.padFrames(), all: window.__probe.frames }));

// Frames over a second: none wanted while idle.
async function framesOverASecond() {
  const a = await frames();
  await sleep(1000);
  const b = await frames();
  return { pad: b.pad - a.pad, all: b.all - a.all };
}

test('connected and idle, nothing animates and no animation frame runs', async () => {
  await waitFor(async () => (await running()).length === 0, 'animations to stop once connected', 3000, 50)
    .catch(async () => assert.fail(`still running: ${await running()}`));
  assert.deepEqual(await framesOverASecond(), { pad: 0, all: 0 });
});

test('while not connected the header moves, unless reduced motion is asked for', async () => {
  for (const reducedMotion of ['no-preference', 'reduce']) {
    await page.emulateMedia({ reducedMotion });
    await page.evaluate(() => koviTest.setStatus('disconnected', 'err'));
    const list = await waitFor(async () => { const r = await running(); return (reducedMotion === 'reduce' || r.length > 0) && r; },
      `animations with ${reducedMotion}`, 3000, 50);
    if (reducedMotion === 'reduce') assert.deepEqual(list, [], 'reduced motion: nothing moves');
    else assert.ok(list.length >= 3, `logo, eyes and light move: ${list}`);
    await page.evaluate(() => koviTest.setStatus('connected'));
    await waitFor(async () => (await running()).length === 0, 'calm again once connected', 3000, 50);
  }
  await page.emulateMedia({ reducedMotion: 'no-preference' });
});

test('the frame loop runs while a finger or a hold button is down, and stops after', async () => {
  for (const what of ['#pad', '[data-scrollhold="-1"]']) {
    const { x, y } = await phone.centerOf(what);
    const before = (await frames()).pad;
    await phone.touch('touchStart', [{ x, y }], Date.now());
    // A still finger held: frames go on for as long as it is down.
    await waitFor(async () => (await frames()).pad >= before + 20, `frames while ${what} is held`, 5000, 50);
    await phone.touch('touchEnd', [], Date.now());
    // Then they stop: a second goes by without one (a hold's burst drains first).
    await waitFor(async () => (await framesOverASecond()).pad === 0, `frames to stop after ${what}`, 10000, 0);
    assert.deepEqual(await running(), [], 'and nothing animates');
  }
});
