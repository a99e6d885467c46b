// Screenshots of the phone page for a person to look at: whole pages with the
// viewer on, at 360 and 390 px wide, in the dark and the light scheme, in
// English and Indonesian; a phone held sideways at the touchpad; and the
// pseudo full view with its notice. With KOVI_BEFORE_PAGE (an older
// index.html) each shot is taken of that page too and set beside the current
// one as before-and-after. Not a test: it asserts nothing and only writes PNG
// files.
// Usage (in a network namespace of its own, as the browser tests run):
//   cmake --build build-test --target screenshots
// or tests/support/in-netns env KOVI_BIN=… KOVI_PAINT_ROOT=… [KOVI_BEFORE_PAGE=old.html] node tests/web/screenshots.mjs DIR
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Laptop, Phone, sleep, waitFor } from './lib/harness.mjs';
import { paintRoot, openViewer, tapElement, waitForPicture } from './lib/screen.mjs';

const dir = resolve(process.argv[2] || process.env.KOVI_SCREENSHOTS || 'screenshots');
mkdirSync(dir, { recursive: true });
const before = process.env.KOVI_BEFORE_PAGE;

// A desktop-like picture: a dark background, a bright window with a title
// bar, a taskbar.
const DESK = [
  { x: 0, y: 0, w: 1920, h: 1080, rgb: 0x1d3557 },
  { x: 240, y: 140, w: 1100, h: 700, rgb: 0xf1faee },
  { x: 240, y: 140, w: 1100, h: 48, rgb: 0x457b9d },
  { x: 300, y: 240, w: 420, h: 260, rgb: 0xe63946 },
  { x: 780, y: 240, w: 500, h: 40, rgb: 0xa8dadc },
  { x: 0, y: 1032, w: 1920, h: 48, rgb: 0x0b1320 },
];

const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
paintRoot(laptop.display, DESK);
const phone = await Phone.launch();
const written = [];

// Runs `take` (which returns a PNG buffer) for the current page and, given
// an older page, for that one, and writes `name`.png: the two side by side.
async function shot(name, take) {
  const after = await take();
  let out = after;
  if (before) {
    process.env.KOVI_TEST_PAGE = before;
    let old;
    try { old = await take(); } finally { delete process.env.KOVI_TEST_PAGE; }
    out = await sideBySide(old, after);
  }
  const path = join(dir, `${name}.png`);
  writeFileSync(path, out);
  written.push(path);
}

async function sideBySide(a, b) {
  const page = await phone.newPage({ viewport: { width: 800, height: 600 }, scale: 1 });
  const img = (buf, label) => `<figure><figcaption>${label}</figcaption><img src="data:image/png;base64,${buf.toString('base64')}"></figure>`;
  await page.setContent(`<style>body{margin:0;display:flex;gap:24px;padding:12px;background:#777;font:700 20px sans-serif;color:#fff;width:max-content}
    figure{margin:0}img{display:block}</style>${img(a, 'before')}${img(b, 'after')}`);
  await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
  const buf = await page.screenshot({ fullPage: true });
  await phone.closePage();
  return buf;
}

async function viewerOn(page) {
  await waitFor(() => page.evaluate(() => /^pill( |$)/.test(document.getElementById('status').className) &&
    !!window.koviTest?.state().connected), 'the page to connect');
  await tapElement(phone, '#screenOn');
  await waitForPicture(page, 960, 540, [[500, 300, 0xf1faee]]);  // clear of the pointer in the middle
  await sleep(1600);  // a tick of the rate line; the toast has gone
}

try {
  for (const width of [360, 390]) {
    for (const scheme of ['dark', 'light']) {
      for (const lang of ['en', 'id']) {
        await shot(`${width}-${scheme}-${lang}`, async () => {
          const page = await openViewer(phone, laptop.token, { colorScheme: scheme, lang,
            viewport: { width, height: width === 360 ? 780 : 844 }, scale: 1 });
          await viewerOn(page);
          await page.evaluate(() => window.scrollTo(0, 0));
          const buf = await page.screenshot({ fullPage: true, animations: 'disabled', timeout: 60000 });
          // The first screen of each other group, as the phone shows it.
          if (!process.env.KOVI_TEST_PAGE) {
            for (const tab of ['pad', 'keys', 'media', 'share']) {
              await page.evaluate((n) => { koviTest.showTab(n); window.scrollTo(0, 0); }, tab);
              await sleep(200);
              const path = join(dir, `${width}-${scheme}-${lang}-${tab}.png`);
              writeFileSync(path, await page.screenshot({ animations: 'disabled' }));
              written.push(path);
            }
          }
          await phone.closePage();
          return buf;
        });
      }
    }
  }
  // Sideways, at the touchpad, and at the top.
  for (const scheme of ['dark', 'light']) {
    await shot(`landscape-${scheme}`, async () => {
      const page = await openViewer(phone, laptop.token, { colorScheme: scheme, viewport: { width: 844, height: 390 }, scale: 1 });
      await waitFor(() => page.evaluate(() => !!window.koviTest?.state().connected), 'the page to connect');
      await page.evaluate(() => document.getElementById('pad').scrollIntoView({ block: 'center', behavior: 'instant' }));
      await sleep(300);
      const buf = await page.screenshot({ animations: 'disabled' });
      await phone.closePage();
      return buf;
    });
  }
  // The pseudo full view, as on a phone that allows fullscreen only for video.
  await shot('pseudo-full-view', async () => {
    const page = await openViewer(phone, laptop.token, { refuseFull: true, scale: 1 });
    await tapElement(phone, '#screenFull');
    await waitForPicture(page, 960, 540, [[500, 300, 0xf1faee]]);
    await page.evaluate(() => koviTest.toast(koviTest.t('fullToast')));
    await sleep(400);
    const buf = await page.screenshot({ animations: 'disabled' });
    await phone.closePage();
    return buf;
  });
  // Watching and controlling at once: sideways with the viewer on, the
  // picture beside the touchpad.
  await shot('landscape-viewer', async () => {
    const page = await openViewer(phone, laptop.token, { viewport: { width: 844, height: 390 }, scale: 1 });
    await viewerOn(page);
    await page.evaluate(() => document.getElementById('screen').scrollIntoView({ block: 'start', behavior: 'instant' }));
    await sleep(300);
    const buf = await page.screenshot({ animations: 'disabled' });
    await phone.closePage();
    return buf;
  });
  // The picture zoomed 3x about the window's title bar.
  await shot('zoomed-picture', async () => {
    const page = await openViewer(phone, laptop.token, { scale: 1 });
    await viewerOn(page);
    await page.evaluate(() => {
      document.getElementById('screen').scrollIntoView({ block: 'center', behavior: 'instant' });
      const canvas = document.getElementById('screen');
      koviTest.setZoom({ zoom: 3, panX: -0.15 * canvas.offsetWidth * 3, panY: -0.1 * canvas.offsetHeight * 3 });
    });
    await sleep(300);
    const buf = await page.screenshot({ animations: 'disabled' });
    await phone.closePage();
    return buf;
  });
  // The full view sideways with touchpad mode on: its controls in the bar beside the picture.
  await shot('full-view-landscape', async () => {
    const page = await openViewer(phone, laptop.token, { refuseFull: true, viewport: { width: 844, height: 390 }, scale: 1 });
    await tapElement(phone, '#screenFull');
    await waitForPicture(page, 960, 540, [[500, 300, 0xf1faee]]);
    await tapElement(phone, '#padMode');
    await sleep(1600);
    const buf = await page.screenshot({ animations: 'disabled' });
    await phone.closePage();
    return buf;
  });
  // The touchpad and keyboard cards with the new switch and keys, and the latency figures.
  await shot('cards-and-latency', async () => {
    const page = await openViewer(phone, laptop.token, { scale: 1 });
    await viewerOn(page);
    await tapElement(phone, '#lagBtn');
    await sleep(1500);
    const buf = await page.screenshot({ fullPage: true, animations: 'disabled', timeout: 60000 });
    await phone.closePage();
    return buf;
  });
  // The top of the page as a stranger's session shows it (a second device),
  // and a browser that cannot hold the secure session, with its note.
  await shot('second-device', async () => {
    const page = await phone.newPage({ scale: 1 });
    await phone.open(`/?token=${laptop.token}`);
    await waitFor(() => page.evaluate(() => !document.getElementById('devTx').hidden), 'the device line');
    // As a second address would make it: the list, and the two things to do.
    await page.evaluate(() => koviTest.showDevices(2, [{ address: '192.168.1.20', kind: 'secure', self: true },
      { address: '192.168.1.37', kind: 'plain', self: false }]));
    const buf = await page.screenshot({ clip: { x: 0, y: 0, width: 390, height: 520 }, animations: 'disabled' });
    await phone.closePage();
    return buf;
  });
  await shot('plain-path-note', async () => {
    const page = await phone.newPage({ scale: 1, plain: 'BigInt' });
    await phone.open(`/?token=${laptop.token}`);
    await waitFor(() => page.evaluate(() => !!window.koviTest?.state().connected), 'the page to connect');
    const buf = await page.screenshot({ clip: { x: 0, y: 0, width: 390, height: 360 }, animations: 'disabled' });
    await phone.closePage();
    return buf;
  });
  // Where a person is when the link goes silent (the program stopped), and
  // a page opened with no pairing at all.
  for (const scheme of ['dark', 'light']) {
    await shot(`lost-at-keyboard-${scheme}`, async () => {
      const page = await phone.newPage({ scale: 1, colorScheme: scheme });
      await phone.open(`/#token=${laptop.token}`);
      await waitFor(() => page.evaluate(() => !!window.koviTest?.state().session), 'the session');
      await page.evaluate(() => document.getElementById('kbd').scrollIntoView({ block: 'center', behavior: 'instant' }));
      const pid = laptop.programPid();
      process.kill(pid, 'SIGSTOP');
      let buf;
      try {
        await waitFor(() => page.evaluate(() => window.koviTest.state().linkLost), 'Connection lost', 6000);
        buf = await page.screenshot({ animations: 'disabled' });
      } finally {
        process.kill(pid, 'SIGCONT');
      }
      await phone.closePage();
      return buf;
    });
    // The same sideways, in Indonesian, scrolled to the touchpad's buttons.
    await shot(`lost-landscape-id-${scheme}`, async () => {
      const page = await phone.newPage({ scale: 1, colorScheme: scheme, viewport: { width: 844, height: 390 } });
      await page.addInitScript(() => localStorage.setItem('kovi-lang', 'id'));
      await phone.open(`/#token=${laptop.token}`);
      await waitFor(() => page.evaluate(() => !!window.koviTest?.state().session), 'the session');
      await page.evaluate(() => window.scrollTo(0, 120));
      const pid = laptop.programPid();
      process.kill(pid, 'SIGSTOP');
      let buf;
      try {
        await waitFor(() => page.evaluate(() => window.koviTest.state().linkLost), 'Connection lost', 6000);
        buf = await page.screenshot({ animations: 'disabled' });
      } finally {
        process.kill(pid, 'SIGCONT');
      }
      await phone.closePage();
      return buf;
    });
    await shot(`not-paired-${scheme}`, async () => {
      const page = await phone.newPage({ scale: 1, colorScheme: scheme });
      await phone.open('/');
      await waitFor(() => page.evaluate(() => document.body.classList.contains('unpaired')), 'the pairing screen');
      const buf = await page.screenshot({ animations: 'disabled' });
      await phone.closePage();
      return buf;
    });
  }
  console.log(written.join('\n'));
} finally {
  await phone.close().catch(() => {});
  await laptop.close();
}
