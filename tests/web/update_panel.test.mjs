// The update card against the real update path: a manifest and a download
// served on loopback, the program that checks them, installs the later build
// of itself and hands the pairing over, and the phone that follows it all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, readFileSync, readlinkSync, statSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { Laptop, Phone, waitFor, sleep } from './lib/harness.mjs';

const NEXT_BIN = process.env.KOVI_NEXT_BIN;
const NEXT_VERSION = process.env.KOVI_NEXT_VERSION;
const next = readFileSync(NEXT_BIN);
const digest = createHash('sha256').update(next).digest('hex');
// 1,100,000 bytes: 1.1 MB as the page counts them.
const big = Buffer.alloc(1100000, 'k');

// Release notes as a careless or hostile release might write them: markup,
// a terminal escape, two lines.
const NOTES = 'Faster taps\r\n<img src=x onerror="window.hit=1"><b>Previous</b> \u001b[31mtrack';
// Serves the manifests and the program file; the file comes in 40 slices
// over about four seconds, so that the phone sees the download progress.
let server;
let base;
const asked = new Map();
before(async () => {
  server = http.createServer(async (req, res) => {
    asked.set(req.url, (asked.get(req.url) || 0) + 1);
    const manifest = (sha) => JSON.stringify({
      version: NEXT_VERSION, files: { linux: { url: `${base}/kovi-next`, sha256: sha, size: next.length } },
    });
    if (req.url === '/good/version.json' || req.url === '/packaged/version.json') return res.end(manifest(digest));
    if (req.url === '/bad/version.json') return res.end(manifest('0'.repeat(64)));
    if (req.url === '/notes/version.json') {
      return res.end(JSON.stringify({ ...JSON.parse(manifest(digest)), notes: NOTES }));
    }
    if (req.url === '/full/version.json') {
      const sha = createHash('sha256').update(big).digest('hex');
      return res.end(JSON.stringify({ version: NEXT_VERSION, files: { linux: { url: `${base}/kovi-big`, sha256: sha, size: big.length } } }));
    }
    if (req.url === '/kovi-big') return res.end(big);
    if (req.url !== '/kovi-next') { res.statusCode = 404; return res.end(); }
    res.setHeader('Content-Length', next.length);
    const slice = Math.ceil(next.length / 40);
    for (let at = 0; at < next.length && !res.destroyed; at += slice) {
      res.write(next.subarray(at, at + slice));
      await sleep(100);
    }
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server?.close());

// Every text the card and the status pill showed, in order, kept across the
// page's own reload.
function recordCard() {
  const keep = (id, key) => {
    const el = document.getElementById(id);
    const seen = JSON.parse(sessionStorage.getItem(key) || '[]');
    new MutationObserver(() => {
      const text = el.textContent + (el.closest('.pill.warn') ? ' (warn)' : '');
      if (seen[seen.length - 1] !== text) seen.push(text);
      sessionStorage.setItem(key, JSON.stringify(seen));
    }).observe(el.closest('.pill') || el, { childList: true, characterData: true, subtree: true, attributes: true });
  };
  document.addEventListener('DOMContentLoaded', () => { keep('updTx', 'updTexts'); keep('statusTx', 'pillTexts'); });
}

// `prepare(laptop)` runs before the program starts. `checkedFirst`: the
// phone comes only after the program's first check, so that no check
// started by the page's first question is still to come (the next is due
// 90 s later) and a failure stays on the card.
async function openPanel(path, { prepare, checkedFirst = false } = {}) {
  const laptop = new Laptop({ control: false, updateUrl: `${base}${path}` });
  prepare?.(laptop);
  await laptop.start();
  if (checkedFirst) await waitFor(() => laptop.stdout.includes('[update] KOVI v'), 'the first check', 15000, 50);
  const phone = await Phone.launch();
  const page = await phone.newPage();
  await page.addInitScript(recordCard);
  await phone.open(`/?token=${laptop.token}`);
  // The first check runs 3 s after start; the page asks every 15 s.
  try {
    await waitFor(() => page.locator('#updCard').isVisible(), 'the update card', 30000, 100);
  } catch (e) {
    const status = await fetch(`http://127.0.0.1:8765/update?token=${laptop.token}`).then((r) => r.text()).catch((x) => String(x));
    await close({ laptop, phone });
    throw new Error(`${e.message}\n/update: ${status}\n${laptop.stdout}\n${laptop.stderr}`);
  }
  return { laptop, phone, page };
}

async function close({ laptop, phone }) {
  await phone.close().catch(() => {});
  // The installation's supervisor and the new program share the first
  // program's process group.
  try { process.kill(-laptop.kovi.pid, 'SIGKILL'); } catch { /* gone */ }
  await laptop.close();
}

const cardState = (page) => page.evaluate(() => ({
  text: document.getElementById('updTx').textContent,
  disabled: document.getElementById('updBtn').disabled,
  bar: getComputedStyle(document.getElementById('updBar')).display !== 'none',
}));

test('a newer version is offered with its size; one tap installs it and the page reloads into it, still paired', async () => {
  const env = await openPanel('/good/version.json');
  const { laptop, phone, page } = env;
  try {
    const mb = (next.length / 1048576).toFixed(1);
    assert.deepEqual(await cardState(page), {
      text: `KOVI v${NEXT_VERSION} is out (you have v1.10). One tap to update — KOVI restarts briefly, your phone stays connected. · ${mb} MB`,
      disabled: false, bar: false,
    });
    assert.equal(await page.locator('#verTx').textContent(), 'KOVI v1.10');
    // A release without notes offers no link to them.
    assert.equal(await page.locator('#updNotesBtn').isVisible(), false);

    const from = await phone.logLength();
    const btn = await phone.centerOf('#updBtn');
    await phone.tapAt(btn.x, btn.y, 30);
    const reloaded = page.waitForEvent('load', { timeout: 90000 });
    // While the download runs: the tap sent exactly one "update", and the button waits.
    await waitFor(async () => /^Downloading/.test(await page.locator('#updTx').textContent()), 'the download', 30000, 50);
    const sent = (await phone.sent(from)).filter((e) => e.rec && e.rec.action === 'update');
    assert.equal(sent.length, 1);
    assert.equal(await page.locator('#updBtn').isDisabled(), true);
    try {
      await reloaded;
    } catch (e) {
      // Says where the hand-over stopped: the card's texts and the programs' own lines.
      const texts = await page.evaluate(() => sessionStorage.getItem('updTexts')).catch((x) => String(x));
      const procs = spawnSync('ps', ['-o', 'pid,ppid,stat,etime,args', '-g', String(laptop.kovi.pid)], { encoding: 'utf8' }).stdout;
      throw new Error(`${e.message}\ncard: ${texts}\n${procs}\n${laptop.stdout}\n${laptop.stderr}`);
    }
    await page.waitForFunction(() => koviTest.state().connected === true, null, { timeout: 15000 });
    assert.equal(await page.locator('#verTx').textContent(), `KOVI v${NEXT_VERSION}`);
    assert.equal(await page.locator('#statusTx').textContent(), 'Connected');

    const texts = await page.evaluate(() => JSON.parse(sessionStorage.getItem('updTexts') || '[]'));
    const at = (re) => texts.findIndex((t) => re.test(t));
    const starting = at(/^Starting the update…$/);
    const progress = at(new RegExp(`^Downloading v${NEXT_VERSION}… \\d+% · \\d+\\.\\d MB / ${mb} MB$`));
    const done = at(new RegExp(`^Updated to v${NEXT_VERSION} — reloading…$`));
    assert.ok(starting >= 0 && progress > starting && done > progress, texts.join('\n'));
    // While the program restarts, the pill says an update is under way, not a lost connection.
    const pill = await page.evaluate(() => JSON.parse(sessionStorage.getItem('pillTexts') || '[]'));
    assert.ok(pill.includes('Updating… (warn)'), pill.join('\n'));
    assert.ok(!pill.includes('Disconnected, reconnecting…'), pill.join('\n'));

    // The new program carries out the phone's actions with the old token,
    // in a session under it.
    assert.equal(await page.evaluate(() => koviTest.state().session), true, 'a secure session with the new program');
    const ackFrom = await phone.logLength();
    await page.locator('[data-act="key"][data-arg=\'{"key":"vol_up"}\']').first().click();
    await waitFor(async () => (await phone.log('answer', ackFrom)).some((e) => e.text === '{"ack":"key"}'), 'the acknowledgement');
  } finally {
    await close(env);
  }
});

test("a release's notes open in the card as plain text", async () => {
  const env = await openPanel('/notes/version.json');
  const { page } = env;
  try {
    await waitFor(() => page.locator('#updNotesBtn').isVisible(), 'the notes button');
    assert.equal(await page.locator('#updNotes').isVisible(), false, 'closed until asked');
    await page.locator('#updNotesBtn').click();
    await waitFor(() => page.locator('#updNotes').isVisible(), 'the notes');
    const shown = await page.evaluate(() => {
      const el = document.getElementById('updNotes');
      return { text: el.textContent, elements: el.children.length, lines: el.getClientRects()[0].height / parseFloat(getComputedStyle(el).lineHeight), hit: window.hit };
    });
    assert.equal(shown.text, 'Faster taps\n<img src=x onerror="window.hit=1"><b>Previous</b> [31mtrack');
    assert.equal(shown.elements, 0, 'no markup made into elements');
    assert.equal(shown.hit, undefined);
    assert.ok(shown.lines >= 2, `the notes' line break shows (${shown.lines} lines)`);
    assert.equal(await page.locator('#updNotesBtn').getAttribute('aria-expanded'), 'true');
  } finally {
    await close(env);
  }
});

test('a download that fails its digest shows the error and offers the button again', async () => {
  const env = await openPanel('/bad/version.json');
  const { page, phone } = env;
  try {
    const btn = await phone.centerOf('#updBtn');
    await phone.tapAt(btn.x, btn.y, 30);
    assert.equal(await page.locator('#updBtn').isDisabled(), true);
    await waitFor(async () => (await cardState(page)).text.startsWith('Update failed: '), 'the error', 30000, 100);
    const state = await cardState(page);
    assert.match(state.text, /^Update failed: .+\. You are still on v1\.10\.$/);
    assert.equal(state.disabled, false);
    assert.equal(state.bar, false);
    // Switching language re-renders the error at once.
    await page.click('#langId');
    await waitFor(async () => (await cardState(page)).text.startsWith('Update gagal: '), 'the Indonesian error', 5000, 50);
    assert.match((await cardState(page)).text, /Kamu masih di v1\.10\.$/);
  } finally {
    await close(env);
  }
});

test('a disk too small for the download: the card says so and how much room it needs, in either language', async (t) => {
  // A small disk of its own for the program's directory: a tmpfs, mounted
  // only where the test's mount namespace is its own (tests/support/in-netns).
  const ns = (pid) => { try { return readlinkSync(`/proc/${pid}/ns/mnt`); } catch { return null; } };
  if (process.getuid() !== 0 || !ns('self') || ns('self') === ns(process.ppid)) {
    t.skip('needs root in a mount namespace of its own');
    return;
  }
  let dir;
  const env = await openPanel('/full/version.json', { checkedFirst: true, prepare: (laptop) => {
    dir = laptop.bin;
    const size = Math.ceil((statSync(laptop.program).size + 256 * 1024) / 4096) * 4096;
    const m = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0755`, 'kovi-small-disk', dir], { encoding: 'utf8' });
    assert.equal(m.status, 0, m.stderr);
    copyFileSync(process.env.KOVI_BIN, laptop.program);
    chmodSync(laptop.program, 0o755);
  } });
  const { page, phone } = env;
  try {
    const btn = await phone.centerOf('#updBtn');
    await phone.tapAt(btn.x, btn.y, 30);
    const text = async () => (await cardState(page)).text;
    await waitFor(async () => (await text()).startsWith('Update failed: '), 'the error', 30000, 100)
      .catch(async (e) => { throw new Error(`${e.message}\ncard: ${await text()}\n${env.laptop.stdout}\n${env.laptop.stderr}`); });
    assert.equal(await text(), 'Update failed: the disk is full (1.1 MB needed). You are still on v1.10.');
    await page.click('#langId');
    await waitFor(async () => (await text()).startsWith('Update gagal: '), 'the Indonesian error', 5000, 50);
    assert.equal(await text(), 'Update gagal: disk penuh (butuh 1.1 MB). Kamu masih di v1.10.');
  } finally {
    spawnSync('umount', ['-l', dir]);
    await close(env);
  }
});

test('a program its package manager updates shows no update card, with a newer version on offer', async () => {
  const laptop = await new Laptop({
    control: false, updateUrl: `${base}/packaged/version.json`, program: process.env.KOVI_PACKAGED_BIN,
  }).start();
  const phone = await Phone.launch();
  try {
    const page = await phone.newPage();
    await phone.open(`/?token=${laptop.token}`);
    // The status, asked in the session; the page handles an answer in the task that opens it.
    const polled = await waitFor(async () => (await phone.log('answer')).find((e) => e.rec && 'update' in e.rec), 'the update status', 10000);
    assert.equal(polled.text,
      '{"update":{"current":"1.10","done":0,"size":0,"status":"managed","total":0,"updater":"package manager","version":""}}');
    assert.equal(await page.locator('#updCard').isVisible(), false);
    assert.equal(asked.get('/packaged/version.json') || 0, 0, 'no manifest fetched');
  } finally {
    await close({ laptop, phone });
  }
});
