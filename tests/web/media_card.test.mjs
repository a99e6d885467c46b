// The media card with a real MPRIS player (the tests' own, on a private
// session bus) and a private PipeWire whose default sink `wpctl` sets:
// what plays reaches the card, the card's buttons reach the player, the
// slider the sink; and a laptop with neither keeps today's card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { Laptop, Phone, waitFor, startProgram, stopProgram } from './lib/harness.mjs';

const dir = mkdtempSync(join(tmpdir(), 'kovi-media-'));
const pwDir = join(dir, 'pw');
let bus, pipewire, wireplumber, player, laptop, phone, page;
let busAddress = '';

const wpctl = (...args) => spawnSync('/usr/bin/wpctl', args, { env: { ...process.env, XDG_RUNTIME_DIR: pwDir }, encoding: 'utf8' }).stdout;
const sinkVolume = () => wpctl('get-volume', '@DEFAULT_AUDIO_SINK@');
const tell = (...lines) => player.stdin.write(lines.join('\n') + '\n');
const calls = () => player.out.split('\n').filter((l) => l && l !== 'ready');

// A PNG of one colour, `side` pixels square.
function png(side) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b) => { let c = 0xFFFFFFFF; for (const x of b) c = crcTable[(c ^ x) & 0xFF] ^ (c >>> 8); return (c ^ 0xFFFFFFFF) >>> 0; };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(side, 0);
  head.writeUInt32BE(side, 4);
  head[8] = 8; head[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(side * 3, 0x5A)]);
  const raw = Buffer.concat(Array.from({ length: side }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', head),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

before(async () => {
  spawnSync('mkdir', ['-p', pwDir]);
  bus = startProgram('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${join(dir, 'bus')}`, '--print-address=1']);
  busAddress = (await waitFor(() => bus.out.includes('\n') && bus.out, 'the session bus', 10000)).trim();
  const pwEnv = { ...process.env, XDG_RUNTIME_DIR: pwDir, HOME: pwDir, DBUS_SESSION_BUS_ADDRESS: busAddress };
  delete pwEnv.DISPLAY;
  pipewire = startProgram('pipewire', [], { env: pwEnv });
  await waitFor(() => spawnSync('/usr/bin/pw-cli', ['info', '0'], { env: pwEnv }).status === 0, 'PipeWire', 10000, 50);
  wireplumber = startProgram('wireplumber', [], { env: pwEnv });
  spawnSync('/usr/bin/pw-cli', ['create-node', 'adapter', '{ factory.name=support.null-audio-sink node.name=kovi-test-sink '
    + 'media.class=Audio/Sink object.linger=true audio.position=[FL FR] }'], { env: pwEnv });
  await waitFor(() => sinkVolume().startsWith('Volume:'), 'a default sink', 15000, 100);
  player = startProgram(process.env.KOVI_MPRIS_PLAYER, [busAddress]);
  await waitFor(() => player.out.startsWith('ready'), 'the test player', 10000);
  tell('title Blue Monday', 'artist New Order', 'length 200', 'track', 'status Playing');
  laptop = await new Laptop({ env: { DBUS_SESSION_BUS_ADDRESS: busAddress, XDG_RUNTIME_DIR: pwDir } }).start();
  phone = await Phone.launch();
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
});

after(async () => {
  await phone?.close().catch(() => {});
  await laptop?.close();
  for (const c of [player, wireplumber, pipewire, bus]) await stopProgram(c);
  rmSync(dir, { recursive: true, force: true });
});

const text = (id) => page.locator('#' + id).textContent();
const visible = (id) => page.locator('#' + id).isVisible();

async function setRange(id, value) {
  await page.evaluate(([i, v]) => {
    const el = document.getElementById(i);
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, [id, value]);
}

test('the card shows what plays and drives the player', async () => {
  await waitFor(async () => (await text('mTitle')) === 'Blue Monday', 'the title on the card', 10000);
  assert.match(await text('mArtist'), /New Order/);
  assert.match(await text('mState'), /Playing/);
  assert.match(await text('mState'), /kovitest/);
  assert.equal(await visible('mediaKeys'), false, 'the player replaces the plain keys');

  await page.click('#mPlay');
  await waitFor(async () => /Paused/.test(await text('mState')), 'the paused state', 5000);
  await page.click('#mNext');
  await page.click('#mPrev');
  await page.click('#mFwd');
  await page.click('#mBack');
  await setRange('mPos', 500);
  await waitFor(() => calls().includes('SetPosition /org/kovi/track/1 100000000'), 'the seek on the player', 5000);
  assert.deepEqual(calls().slice(-6), ['PlayPause', 'Next', 'Previous', 'Seek 10000000', 'Seek -10000000',
    'SetPosition /org/kovi/track/1 100000000']);

  // A change on the laptop reaches the card by itself.
  const art = join(dir, 'cover.png');
  writeFileSync(art, png(600));
  tell('title After', 'artist Someone', `art file://${art}`, 'track');
  await waitFor(async () => (await text('mTitle')) === 'After', 'the new title', 5000);
  await waitFor(() => page.evaluate(() => {
    const img = document.getElementById('mArt');
    return !img.hidden && img.complete && img.naturalWidth === 256 && img.src.startsWith('blob:');
  }), 'the art, re-encoded by the laptop', 5000);
});

test('the slider sets the sink and follows the laptop', async () => {
  await waitFor(() => visible('volume'), 'the volume slider', 10000);
  assert.equal(await visible('volWhy'), false);
  await setRange('vLevel', 40);
  await waitFor(() => sinkVolume() === 'Volume: 0.40\n', 'the sink at 40 %', 5000);
  await waitFor(async () => (await text('vRead')) === '40%', 'the level the laptop reports', 5000);
  await page.click('#vMute');
  await waitFor(() => sinkVolume() === 'Volume: 0.40 [MUTED]\n', 'the sink muted', 5000);
  await waitFor(async () => (await page.getAttribute('#vMute', 'aria-pressed')) === 'true', 'the mute shown', 5000);
  wpctl('set-volume', '@DEFAULT_AUDIO_SINK@', '0.7');
  wpctl('set-mute', '@DEFAULT_AUDIO_SINK@', '0');
  await waitFor(async () => (await text('vRead')) === '70%', 'the laptop\'s own change on the slider', 10000);
  assert.equal(await page.inputValue('#vLevel'), '70');
});

test('with neither a session bus nor a sound tool the card stays as it was', async () => {
  await phone.closePage();
  await laptop.close();
  // View-only: nothing on the program's PATH, so no wpctl either; no bus.
  laptop = await new Laptop({ control: false }).start();
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await phone.showTab('media');
  await waitFor(() => visible('volWhy'), 'the line saying why', 10000);
  assert.match(await text('volWhy'), /wpctl/);
  assert.equal(await visible('volume'), false);
  assert.equal(await visible('player'), false);
  assert.equal(await visible('mediaKeys'), true);
});
