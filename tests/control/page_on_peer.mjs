// A phone on the other side of the link, for page_air_e2e_test: Debian's
// Chromium (through tests/web's playwright-core) loads the pairing address,
// waits for the secure session, types `password` in the keyboard card and
// Enter, swipes the touchpad, taps two keys, and watches the screen viewer
// until the picture is drawn and confirmed unchanged. Prints, one per line:
// "url <the address bar>", "sent <records the page sealed, as JSON>",
// "opened <the kind byte of each message the page opened, in order>",
// "jpeg <hex of the last JPEG the page drew>".
//   node page_on_peer.mjs http://10.214.0.1:8765/#token=... password
// With a third argument "video" it only watches the screen as live video
// until the video shows it, and prints "video <width> <height> <r,g,b at
// the quarters' middles>", "offer <the SDP the laptop sent, as JSON>" and
// "answer <the page's, as JSON>". Without it the browser has no
// RTCPeerConnection, so that the pictures are what crosses.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [address, password, mode = 'pictures'] = process.argv.slice(2);
if (!address || !password) {
  console.error('usage: page_on_peer.mjs ADDRESS PASSWORD');
  process.exit(2);
}

// In the page before its own script: the bytes of every picture it draws,
// and the records it seals, read off the session's cipher.
function pageProbe(mode) {
  if (mode !== 'video') delete window.RTCPeerConnection;
  window.__drawn = [];
  window.__sealed = [];
  window.__opened = [];
  window.__acks = [];
  const make = window.createImageBitmap.bind(window);
  window.createImageBitmap = async (blob, ...rest) => {
    if (blob instanceof Blob) window.__drawn.push(new Uint8Array(await blob.arrayBuffer()));
    return make(blob, ...rest);
  };
  // The page's test hook carries its session library, set before anything is sealed.
  let hook;
  Object.defineProperty(window, 'koviTest', {
    configurable: true,
    get() { return hook; },
    set(v) {
      hook = v;
      const proto = v?.secure?.CipherState?.prototype;
      if (!proto) return;
      const seal = proto.seal;
      proto.seal = function (plaintext, ad) {
        if ((!ad || !ad.length) && plaintext?.[0] === 1) window.__sealed.push(new TextDecoder().decode(plaintext.subarray(1)).trimEnd());
        return seal.call(this, plaintext, ad);
      };
      const open = proto.open;
      proto.open = function (ciphertext, ad) {
        const plain = open.call(this, ciphertext, ad);
        if (plain && (!ad || !ad.length)) {
          window.__opened.push(plain[0]);
          if (plain[0] === 1) {
            const rec = JSON.parse(new TextDecoder().decode(plain.subarray(1)));
            window.__acks.push(rec.ack);
            if (rec.rtc === 'offer') window.__offer = rec.sdp;
          }
        }
        return plain;
      };
    },
  });
}

const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-gpu', '--disable-dev-shm-usage',
  // Nothing resolves but the laptop's address: the page reaches no other host.
  `--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE ${new URL(address).hostname}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args, timeout: 30000 });
try {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 3 });
  await context.addInitScript(pageProbe, mode);
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  await page.goto(address, { waitUntil: 'load', timeout: 30000 });
  await page.waitForFunction(() => koviTest.state().connected === true && koviTest.state().session);

  const sealedAction = (a) => page.waitForFunction((x) => window.__sealed.some((t) => JSON.parse(t).action === x), a);
  // A finger, as tests/web's harness moves one: touches with their own times.
  const cdp = await context.newCDPSession(page);
  const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent', {
    type, timestamp: Date.now() / 1000,
    touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 0, radiusX: 4, radiusY: 4, force: 1 }],
  });
  // A point `fx`, `fy` of the way across the element, once it has stopped
  // scrolling into view and a finger there lands on it.
  // The page shows one group of cards at a time: the control's comes forward first.
  const bringForward = (selector) => page.evaluate((sel) => window.koviTest.showTabOf(document.querySelector(sel)), selector);
  const pointOn = async (selector, fx, fy) => {
    await bringForward(selector);
    await page.locator(selector).scrollIntoViewIfNeeded();
    return (await page.waitForFunction(([sel, ax, ay]) => {
      const el = document.querySelector(sel);
      const r = el.getBoundingClientRect();
      const p = [Math.round(r.x + r.width * ax), Math.round(r.y + r.height * ay)];
      const still = window.__at?.[0] === p[0] && window.__at?.[1] === p[1];
      window.__at = p;
      return still && el.contains(document.elementFromPoint(p[0], p[1])) ? p : null;
    }, [selector, fx, fy], { polling: 50 })).jsonValue();
  };
  // Held for a finger's 60 ms, as a real tap is.
  const tap = async (selector) => {
    const [x, y] = await pointOn(selector, 0.5, 0.5);
    await touch('touchStart', x, y);
    await page.waitForTimeout(60);
    await touch('touchEnd');
  };

  if (mode === 'video') {
    await tap('#screenOn');
    const shown = await (await page.waitForFunction(() => {
      const v = document.getElementById('screenVideo');
      if (!window.koviTest.state().video.up || !v.videoWidth) return null;
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.drawImage(v, 0, 0);
      const px = [[0.25, 0.5], [0.75, 0.5], [0.2, 0.2]].map(([fx, fy]) =>
        Array.from(g.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data).slice(0, 3).join(','));
      // Not black: a frame decoded, not only the element's first paint.
      return px.some((p) => p !== '0,0,0') ? `${c.width} ${c.height} ${px.join(' ')}` : null;
    }, null, { timeout: 30000, polling: 100 })).jsonValue();
    const answer = await page.evaluate(() => window.__sealed.map((t) => JSON.parse(t)).find((r) => r.rtc === 'answer')?.sdp);
    // Some seconds of video across the link, for the capture.
    await page.waitForTimeout(1500);
    await tap('#screenOff');
    console.log(`video ${shown}`);
    console.log(`offer ${JSON.stringify(await page.evaluate(() => window.__offer))}`);
    console.log(`answer ${JSON.stringify(answer)}`);
  } else {
  // The viewer first: a tap soon after the touchpad's swipe is a browser's double-tap.
  await tap('#screenOn');
  await page.waitForFunction(() => window.__drawn.length > 0);
  // A second with no new picture, and the picture still live: the unchanged screen's records crossed too.
  await page.waitForFunction(() => /: 0\/s · live$/.test(document.getElementById('fpsInfo').textContent));
  // Typed one character at a time, as a phone's keyboard does.
  await bringForward('#kbd');
  await page.locator('#kbd').pressSequentially(password);
  await page.waitForFunction((p) => window.__sealed.map((t) => JSON.parse(t)).filter((r) => r.action === 'type')
    .map((r) => r.text).join('') === p, password);
  await page.locator('#kbd').press('Enter');
  // Two keys, then a finger across the touchpad.
  for (const key of ['media_next', 'mute_sys']) {
    await tap(`nav [data-act="key"][data-arg='{"key":"${key}"}']`);
    await page.waitForFunction((k) => window.__sealed.some((t) => JSON.parse(t).key === k), key);
  }
  const [x0, y0] = await pointOn('#pad', 0.2, 0.5);
  await touch('touchStart', x0, y0);
  for (let i = 1; i <= 12; i++) {
    await page.waitForTimeout(20);  // a finger's pace, so that the moves go out one frame at a time
    await touch('touchMove', x0 + i * 9, y0 - i * (i % 3));
  }
  await page.waitForTimeout(60);
  await touch('touchEnd');
  await sealedAction('move');
  // The laptop has done every keystroke before the phone goes: each is acknowledged.
  await page.waitForFunction(() => ['type', 'key'].every((a) => window.__acks.filter((x) => x === a).length >=
    window.__sealed.filter((t) => JSON.parse(t).action === a).length), null, { timeout: 30000 });
  const jpeg = Buffer.from(await page.evaluate(() => Array.from(window.__drawn.at(-1))));
  await tap('#screenOff');
  const sealed = await page.evaluate(() => window.__sealed);
  console.log(`url ${page.url()}`);
  console.log(`sent ${JSON.stringify(sealed)}`);
  console.log(`opened ${(await page.evaluate(() => window.__opened)).join(' ')}`);
  console.log(`jpeg ${jpeg.toString('hex')}`);
  }
} finally {
  await browser.close();
}
