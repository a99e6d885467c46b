// A phone on the other side of the link, for page_air_e2e_test: Debian's
// Chromium (through tests/web's playwright-core) loads the pairing address,
// waits for the secure session, types `password` in the keyboard card and
// watches the screen viewer until the picture is drawn and confirmed
// unchanged. Prints, one per line: "url <the address bar>", "sent <records
// the page sealed, as JSON>", "jpeg <hex of the last JPEG the page drew>".
//   node page_on_peer.mjs http://10.214.0.1:8765/?token=... password
import { createRequire } from 'node:module';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [address, password] = process.argv.slice(2);
if (!address || !password) {
  console.error('usage: page_on_peer.mjs ADDRESS PASSWORD');
  process.exit(2);
}

// In the page before its own script: the bytes of every picture it draws,
// and the records it seals, read off the session's cipher.
function pageProbe() {
  window.__drawn = [];
  window.__sealed = [];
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
        if ((!ad || !ad.length) && plaintext?.[0] === 1) window.__sealed.push(new TextDecoder().decode(plaintext.subarray(1)));
        return seal.call(this, plaintext, ad);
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
  await context.addInitScript(pageProbe);
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  await page.goto(address, { waitUntil: 'load', timeout: 30000 });
  await page.waitForFunction(() => koviTest.state().connected === true && koviTest.state().session);

  await page.locator('#kbd').fill(password);
  await page.waitForFunction((p) => window.__sealed.some((t) => t.includes(p)), password);
  await page.locator('#screenOn').tap();
  await page.waitForFunction(() => window.__drawn.length > 0);
  // The same picture confirmed again and again: the unchanged screen's answers crossed too.
  await page.waitForFunction(() => /~[2-9]|~\d\d/.test(document.getElementById('fpsInfo').textContent));
  const jpeg = Buffer.from(await page.evaluate(() => Array.from(window.__drawn.at(-1))));
  await page.locator('#screenOff').tap();
  const sealed = await page.evaluate(() => window.__sealed);
  console.log(`url ${page.url()}`);
  console.log(`sent ${JSON.stringify(sealed)}`);
  console.log(`jpeg ${jpeg.toString('hex')}`);
} finally {
  await browser.close();
}
