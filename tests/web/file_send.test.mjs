// Photos and files from the phone: a file picked on the page arrives whole in
// the laptop's download folder, named as on the phone, with the page showing
// its progress and the terminal where it went; a cancelled one leaves nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, rmSync, truncateSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setup, waitFor } from './lib/harness.mjs';

let env;
const dir = mkdtempSync(join(tmpdir(), 'kovi-files-'));
before(async () => { env = await setup(); });
after(async () => { await env?.close(); rmSync(dir, { recursive: true, force: true }); });

const downloads = () => join(env.laptop.dir, 'Downloads');
const listed = () => (existsSync(downloads()) ? readdirSync(downloads()).sort() : []);

async function openShare() {
  const { laptop, phone } = env;
  const page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await page.waitForFunction(() => koviTest.state().session === true);
  await phone.showTab('share');
  return page;
}

test('a 20 MB file sent from the page arrives whole, and the page and the terminal say where', async () => {
  const { laptop, phone } = env;
  const data = randomBytes(20 * 1024 * 1024);
  const file = join(dir, 'holiday photo.jpg');
  writeFileSync(file, data);
  const page = await openShare();
  assert.equal(await page.locator('#fileBtn').isVisible(), true);
  await page.setInputFiles('#filePick', file);
  // The progress shows while it goes (bytes and speed), then the outcome.
  await waitFor(() => page.evaluate(() => koviTest.fileSend().last), 'the file to be saved', 120000, 50);
  const state = await page.evaluate(() => koviTest.fileSend());
  assert.deepEqual(state.last, { name: 'holiday photo.jpg', outcome: 'saved' });
  assert.deepEqual(listed(), ['holiday photo.jpg']);
  const saved = readFileSync(join(downloads(), 'holiday photo.jpg'));
  assert.equal(createHash('sha256').update(saved).digest('hex'), createHash('sha256').update(data).digest('hex'));
  assert.match(await page.locator('#fileMsg').textContent(), /holiday photo\.jpg/);
  // Flow control: never more than the window unanswered on the socket.
  assert.ok(state.maxUnanswered > 0 && state.maxUnanswered <= 256 * 1024, `unanswered ${state.maxUnanswered}`);
  await waitFor(() => laptop.kovi.out.includes(`[info] file received: ${downloads()}/holiday photo.jpg (20971520 bytes)\n`),
    'the terminal line', 5000);

  // The same name again: saved beside it, the first one kept.
  writeFileSync(file, 'second');
  await page.setInputFiles('#filePick', file);
  await waitFor(() => page.evaluate(() => koviTest.fileSend().last?.outcome === 'saved' && !koviTest.fileSend().sending),
    'the second file', 30000, 50);
  await waitFor(() => listed().length === 2, 'two files', 5000);
  assert.deepEqual(listed(), ['holiday photo (1).jpg', 'holiday photo.jpg']);
  assert.equal(readFileSync(join(downloads(), 'holiday photo (1).jpg'), 'utf8'), 'second');
  assert.equal(readFileSync(join(downloads(), 'holiday photo.jpg')).length, data.length);
  await phone.closePage();
});

test('Cancel stops the file and leaves nothing in the folder', async () => {
  const { phone } = env;
  const before = listed();
  const big = join(dir, 'film.mp4');
  writeFileSync(big, '');
  truncateSync(big, 256 * 1024 * 1024);  // sparse: read fast, stored in no time
  const page = await openShare();
  await page.setInputFiles('#filePick', big);
  await waitFor(() => page.evaluate(() => (koviTest.fileSend().sending?.acked ?? 0) > 0), 'the first pieces', 30000, 20);
  await waitFor(() => listed().includes('film.mp4.part'), 'the .part while it comes', 5000);
  assert.equal(await page.locator('#fileProg').isVisible(), true);
  assert.match(await page.locator('#fileStat').textContent(), /MB.*\/s/);
  // A key pressed meanwhile is carried out and acknowledged while the file
  // still goes: it waits behind at most the window's pieces, not the file.
  const from = await phone.logLength();
  await page.evaluate(() => koviTest.send('key', { key: 'vol_up' }));
  await waitFor(async () => (await phone.log('answer', from)).some((e) => e.rec?.ack === 'key'), 'the key\'s acknowledgement', 10000);
  const during = await page.evaluate(() => koviTest.fileSend().sending);
  assert.ok(during && during.acked < during.size, 'the file was still on its way');
  assert.ok(env.laptop.runs().some((r) => r.join(' ') === 'key XF86AudioRaiseVolume'), JSON.stringify(env.laptop.runs()));
  await page.locator('#fileCancel').tap();
  await waitFor(() => page.evaluate(() => koviTest.fileSend().last?.outcome === 'cancelled'), 'the cancel', 15000, 50);
  assert.deepEqual(listed(), before);
  assert.equal(await page.locator('#fileProg').isVisible(), false);
  await phone.closePage();
});

test('the laptop\'s newest downloads are listed, and one tapped is saved on the phone whole', async () => {
  const { phone } = env;
  const data = randomBytes(3 * 1024 * 1024 + 17);
  writeFileSync(join(downloads(), 'report.pdf'), data);
  const page = await openShare();
  await page.locator('#fileListBtn').tap();
  const item = page.locator('#fileList .btn', { hasText: 'report.pdf' });
  await item.waitFor({ timeout: 10000 });
  assert.match(await item.textContent(), /3\.0 MB/);
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), item.tap()]);
  assert.equal(download.suggestedFilename(), 'report.pdf');
  const saved = readFileSync(await download.path());
  assert.equal(createHash('sha256').update(saved).digest('hex'), createHash('sha256').update(data).digest('hex'));
  await waitFor(() => page.evaluate(() => koviTest.fileSend().last?.outcome === 'downloaded'), 'the outcome', 5000);
  assert.match(await page.locator('#fileMsg').textContent(), /report\.pdf/);
  await phone.closePage();
});

test('a browser without the session sends no file, and says why', async () => {
  const { laptop, phone } = env;
  const page = await phone.newPage({ plain: 'BigInt' });
  await phone.open(`/?token=${laptop.token}`);
  await page.waitForFunction(() => koviTest.state().connected === true);
  const from = await phone.logLength();
  await page.locator('#fileBtn').tap();
  assert.equal(await page.locator('#fileMsg').textContent(), await page.evaluate(() => koviTest.t('fileNeedsSession')));
  assert.deepEqual((await phone.log(null, from)).filter((e) => e.kind === 'ws' || e.kind === 'fetch'), []);
  await phone.closePage();
});
