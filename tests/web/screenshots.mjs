// Screenshots of the phone page for a person to look at: a 390x844 phone at
// scale 3, in the dark and the light scheme, screen by screen from the top to
// the end of the page with the viewer on, and the pseudo full view with its
// notice. Not a test: it asserts nothing and only writes PNG files.
// Usage (in a network namespace of its own, as the browser tests run):
//   cmake --build build-test --target screenshots
// or tests/support/in-netns env KOVI_BIN=… KOVI_PAINT_ROOT=… node tests/web/screenshots.mjs DIR
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Laptop, Phone, sleep, waitFor } from './lib/harness.mjs';
import { paintRoot, openViewer, tapElement, waitForPicture } from './lib/screen.mjs';

const dir = resolve(process.argv[2] || process.env.KOVI_SCREENSHOTS || 'screenshots');
mkdirSync(dir, { recursive: true });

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
const shots = new Set();
const shot = async (page, name) => {
  const path = join(dir, `${name}.png`);
  await page.screenshot({ path, animations: 'disabled', timeout: 60000 });
  shots.add(path);
};

try {
  for (const scheme of ['dark', 'light']) {
    const page = await openViewer(phone, laptop.token, { colorScheme: scheme });
    await waitFor(() => page.evaluate(() => document.getElementById('status').className === 'pill'), 'the pill to show connected');
    await shot(page, `${scheme}-1-top`);
    await tapElement(phone, '#screenOn');
    await waitForPicture(page, 960, 540, [[500, 300, 0xf1faee]]);  // clear of the pointer in the middle
    await sleep(1200);  // one tick of the rate line; the toast has gone
    // Screen by screen down to the end of the page.
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    let i = 2;
    for (let y = 0; ; y += 700) {
      const end = y + 844 >= height;
      await page.evaluate((top) => window.scrollTo({ top, behavior: 'instant' }), end ? height : y);
      await sleep(150);
      await shot(page, `${scheme}-${i++}-${end ? 'end' : `at-${y}`}`);
      if (end) break;
    }
    await phone.closePage();
  }

  // The pseudo full view, as on a phone that allows fullscreen only for video.
  const page = await openViewer(phone, laptop.token, { refuseFull: true });
  await tapElement(phone, '#screenFull');
  await waitForPicture(page, 960, 540, [[500, 300, 0xf1faee]]);
  // The view's notice shows for 1.4 s, which the wait for a frame may outlast
  // on a busy machine: shown again, as the page shows it, for the picture.
  for (let i = 0; ; i++) {
    await page.evaluate(() => toast(t('fullToast')));
    await shot(page, 'pseudo-full-view');
    if (await page.evaluate(() => document.getElementById('toast').classList.contains('show')) || i === 2) break;
  }
  await phone.closePage();
  console.log([...shots].join('\n'));
} finally {
  await phone.close().catch(() => {});
  await laptop.close();
}
