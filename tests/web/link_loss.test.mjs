// What the page says when the link to the laptop is not up, wherever it is
// scrolled to: a link gone silent without a close, taps made meanwhile that
// the laptop must never play later, a program gone or restarted, and a tap
// while the session is still opening.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, silentServer } from './lib/harness.mjs';

let env, laptop, phone, page, silent;
before(async () => {
  env = await setup();
  ({ laptop, phone } = env);
  silent = await silentServer();
});
after(async () => {
  await silent?.close();
  await env?.close();
});
afterEach(async () => { await phone.closePage(); });

const state = () => page.evaluate(() => koviTest.state());
const pill = () => page.locator('#statusTx').textContent();
const toastShowed = (text, from, ms = 5000) =>
  waitFor(async () => (await phone.log('toast', from)).some((e) => e.text === text && e.show), `toast "${text}"`, ms);
// The state bar's text while it is inside the viewport, else null.
const barInView = () => page.evaluate(() => {
  const bar = document.getElementById('stateBar');
  const r = bar.getBoundingClientRect();
  return !bar.hidden && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight ? document.getElementById('stateBarTx').textContent : null;
});
const raised = () => laptop.runs().filter((r) => r.includes('XF86AudioRaiseVolume')).length;
const volUp = () => page.locator('nav [data-act] >> nth=1').tap();

async function openPaired() {
  page = await phone.newPage({ viewport: { width: 390, height: 844 } });
  await phone.open(`/#token=${laptop.token}`);
  await waitFor(async () => (await state()).connected && (await state()).session, 'the session', 10000);
  // Where a person holding the remote is: at the keyboard card, scrolled as
  // far down as the page goes, away from the pill.
  await page.locator('#kbd').scrollIntoViewIfNeeded();
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  assert.equal(await barInView(), null, 'no bar while connected');
}

test('a link gone silent says Connection lost within 3 s in view; taps meanwhile are never played, and the laptop says so once', async () => {
  await openPaired();
  laptop.clear();
  const errFrom = laptop.stderr.length;
  const pid = laptop.programPid();
  const tapsFrom = await phone.logLength();
  process.kill(pid, 'SIGSTOP');
  let stopped = true;
  try {
    // Sent before the page can know: they wait in the link, stamped.
    await volUp();
    await volUp();
    const tappedAt = Date.now();
    const stamps = (await phone.sent(tapsFrom)).filter((e) => e.rec?.action === 'key').map((e) => e.t);
    assert.ok(stamps.length === 2 && stamps.every(Number.isInteger) && stamps[0] <= stamps[1], `send times ${stamps}`);
    await waitFor(async () => (await state()).linkLost, 'Connection lost', 6000);
    const s = await state();
    assert.ok(s.lostAfter <= 3000, `said after ${s.lostAfter} ms of silence`);
    assert.equal(await pill(), 'Connection lost');
    assert.equal(await barInView(), 'Connection lost — the controls wait for the link; check the Wi-Fi');
    assert.equal(await page.locator('#devTx').isVisible(), false, 'no device count for a lost link');
    assert.ok(await page.evaluate(() => Number(getComputedStyle(document.querySelector('.dock .bar')).opacity) < 1), 'the controls look unavailable');
    // A tap now does nothing but say so.
    const toastFrom = await phone.logLength();
    const sentFrom = await phone.logLength();
    await volUp();
    await toastShowed('Connection lost — not sent', toastFrom);
    assert.deepEqual((await phone.sent(sentFrom)).filter((e) => e.rec?.action === 'key'), [], 'nothing sent while lost');
    // What waits in the link arrives long after it was sent.
    await waitFor(() => Date.now() - tappedAt > 2500, 'the taps to be old', 5000);
    process.kill(pid, 'SIGCONT');
    stopped = false;
    await waitFor(async () => !(await state()).linkLost && (await pill()) === 'Connected', 'the link back', 6000);
    assert.equal(await barInView(), null, 'the bar goes with the state');
    await waitFor(() => laptop.stderr.slice(errFrom).includes('[warn] input: actions reached the laptop more than 2 s after'), 'the console line');
    // The link is live again: a new tap is played, the old ones never were.
    await volUp();
    await waitFor(() => raised() >= 1, 'the new tap');
    await laptop.settle();
    assert.equal(raised(), 1, laptop.runs().join('\n'));
    assert.equal(laptop.stderr.slice(errFrom).split('[warn] input: actions reached').length - 1, 1, laptop.stderr.slice(errFrom));
  } finally {
    if (stopped) process.kill(pid, 'SIGCONT');
  }
});

test('a tap while the session opens is sent once it is open, with no false alarm; one that waits too long says Still connecting…', async () => {
  page = await phone.newPage();
  laptop.clear();
  await page.addInitScript(() => {
    document.addEventListener('DOMContentLoaded', () => window.koviTest.send('key', { key: 'vol_up' }));
  });
  await phone.open(`/#token=${laptop.token}`);
  await waitFor(() => raised() === 1, 'the held tap played');
  const pills = (await phone.log('status')).map((e) => e.text);
  assert.deepEqual(pills.filter((t) => t !== 'Connecting…' && t !== 'Connected'), [], pills.join(' | '));
  await phone.closePage();

  // A socket that never opens.
  page = await phone.newPage({ wsTarget: silent.url });
  await phone.open(`/#token=${laptop.token}`);
  await waitFor(() => silent.count >= 1, 'the page to try its socket');
  await volUp();
  await toastShowed('Still connecting…', 0);
  assert.equal((await state()).held, 1);
  assert.deepEqual((await phone.log('status')).map((e) => e.text).filter((t) => t.startsWith('Disconnected')), [], 'no Disconnected alarm');
  silent.release();
});

test('scrolled to the keyboard card, a program gone and then restarted under a new code shows what to do in view', async () => {
  await openPaired();
  await laptop.stopKovi();
  await waitFor(async () => (await barInView()) === 'Disconnected — check Wi-Fi & the server', 'the Disconnected bar');
  await laptop.startKovi();  // a new token: the page's is refused
  await waitFor(async () => (await barInView()) === 'Pairing expired — scan the new QR code on the laptop', 'the Pairing expired bar', 15000);
  await page.locator('#langId').tap();
  await page.locator('#kbd').scrollIntoViewIfNeeded();
  assert.equal(await barInView(), 'Pairing kedaluwarsa — scan kode QR baru di laptop');
});
