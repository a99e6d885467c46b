// Laptop text read back from the page's picture, zoomed 2.5x in portrait,
// against a screenshot of the same region of the laptop's Xvfb; and the
// picture asked for at every zoom: the visible part at the display's own
// pixels, the whole at the card's device pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { Laptop, Phone, waitFor, xdotool } from './lib/harness.mjs';
import { paintRoot, openViewer, tapElement, waitForPicture } from './lib/screen.mjs';
import { ssim } from './lib/ssim.mjs';

const GREY = 0x303030, WHITE = 0xFFFFFF, BLACK = 0x000000;
// The text panel, well inside the middle of the display that a centred
// 2.5x zoom shows.
const PANEL = { x: 640, y: 420, w: 640, h: 120 };
const LINES = ['The quick brown fox jumps over 13 lazy dogs.', 'Sharp 15 px text: settings.json, ~/.config/kovi', 'WAVE 0123456789 il1| O0 rn m {}[]()'];

let phone, scratch;
before(async () => {
  phone = await Phone.launch();
  scratch = await phone.browser.newPage();
});
after(async () => { await phone?.close(); });

// 15 px text drawn in the browser, black on white, made two-tone (the
// sharpest edges a picture can lose), as horizontal runs to paint.
async function textRuns() {
  return scratch.evaluate(([panel, lines]) => {
    const c = new OffscreenCanvas(panel.w, panel.h);
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, panel.w, panel.h);
    ctx.fillStyle = '#000';
    ctx.font = '15px sans-serif';
    lines.forEach((l, i) => ctx.fillText(l, 12, 30 + i * 32));
    const d = ctx.getImageData(0, 0, panel.w, panel.h).data;
    const runs = [];
    for (let y = 0; y < panel.h; y++) {
      for (let x = 0; x < panel.w;) {
        if (d[(y * panel.w + x) * 4] >= 128) { x++; continue; }
        const x0 = x;
        while (x < panel.w && d[(y * panel.w + x) * 4] < 128) x++;
        runs.push({ x: panel.x + x0, y: panel.y + y, w: x - x0, h: 1 });
      }
    }
    return runs;
  }, [PANEL, LINES]);
}

// Luma of a region of the laptop's screen, as ffmpeg's x11grab sees it
// (the pointer left out).
function screenshot(display, r) {
  const out = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-video_size', `${r.w}x${r.h}`,
    '-i', `${display}+${r.x},${r.y}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 24 });
  if (out.status !== 0) throw new Error(`ffmpeg: ${out.stderr}`);
  assert.equal(out.stdout.length, r.w * r.h);
  return new Uint8Array(out.stdout);
}

// Luma of the display region `r` as the page's canvas shows it, resampled to
// the display's pixels (the canvas holds the whole display at the newest
// picture's scale): what the picture can show of that region.
async function fromPage(page, r) {
  const b64 = await page.evaluate(([r]) => {
    const c = document.getElementById('screen');
    const k = c.width / 1920;
    const o = new OffscreenCanvas(r.w, r.h);
    const ctx = o.getContext('2d');
    ctx.drawImage(c, r.x * k, r.y * k, r.w * k, r.h * k, 0, 0, r.w, r.h);
    const d = ctx.getImageData(0, 0, r.w, r.h).data;
    const y = new Uint8Array(r.w * r.h);
    for (let i = 0; i < y.length; i++) y[i] = Math.round(0.299 * d[i * 4] + 0.587 * d[i * 4 + 1] + 0.114 * d[i * 4 + 2]);
    let s = '';
    for (let i = 0; i < y.length; i += 8192) s += String.fromCharCode(...y.subarray(i, i + 8192));
    return btoa(s);
  }, [r]);
  return new Uint8Array(Buffer.from(b64, 'base64'));
}

// Edge energy: the mean absolute step between neighbours; a blurred copy
// of the same text has less of it.
function edges(a, w, h) {
  let s = 0;
  for (let y = 0; y + 1 < h; y++) for (let x = 0; x + 1 < w; x++) {
    const v = a[y * w + x];
    s += Math.abs(v - a[y * w + x + 1]) + Math.abs(v - a[(y + 1) * w + x]);
  }
  return s / (w * h);
}

test('zoomed 2.5x in portrait, 15 px laptop text reads back from the page as from a screenshot of that region, in the session and on the plain path', async () => {
  for (const plain of [null, 'BigInt']) await sharpText(plain);
});

async function sharpText(plain) {
  const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  try {
    paintRoot(laptop.display, [{ x: 0, y: 0, w: 1920, h: 1080, rgb: GREY }, { ...PANEL, rgb: WHITE },
      ...(await textRuns()).map((r) => ({ ...r, rgb: BLACK }))]);
    // The laptop draws its pointer into the pictures: away from the text.
    xdotool(laptop.display, 'mousemove', '1910', '1070');
    const page = await openViewer(phone, laptop.token, { plain });
    await page.locator('#picSel').selectOption('sharp');
    await tapElement(phone, '#screenOn');
    await waitForPicture(page, 1920, 1080, [[100, 100, GREY], [PANEL.x + 4, PANEL.y + 4, WHITE]]);
    const shot = screenshot(laptop.display, PANEL);

    // The whole display in the card, at the card's device pixels: about half
    // the display's, which 15 px text does not survive. The measure tells.
    const whole = await page.evaluate(() => koviTest.state().picture.asked);
    assert.equal(whole.crop, null);
    assert.ok(whole.width < 1200, JSON.stringify(whole));
    const soft = await fromPage(page, PANEL);
    const before = { ssim: ssim(soft, shot, PANEL.w, PANEL.h), edges: edges(soft, PANEL.w, PANEL.h) / edges(shot, PANEL.w, PANEL.h) };

    // 2.5x about the middle of the card's picture.
    const box = await page.evaluate(() => { const c = document.getElementById('screen'); return { w: c.offsetWidth, h: c.offsetHeight }; });
    await page.evaluate(([b]) => koviTest.setZoom({ zoom: 2.5, panX: -b.w * 0.75, panY: -b.h * 0.75 }), [box]);
    const asked = await waitFor(async () => {
      const a = await page.evaluate(() => koviTest.state().picture.asked);
      return a && a.crop && a;
    }, 'the zoomed view asked for');
    // The part seen, at the display's own pixels.
    assert.ok(asked.crop.x <= PANEL.x && asked.crop.y <= PANEL.y && asked.crop.x + asked.crop.w >= PANEL.x + PANEL.w &&
      asked.crop.y + asked.crop.h >= PANEL.y + PANEL.h, JSON.stringify(asked));
    assert.ok(asked.crop.w <= 1920 / 2.5 + 16 && asked.width === asked.crop.w, JSON.stringify(asked));
    await waitFor(() => page.evaluate(() => document.getElementById('screen').width === 1920), 'the picture at the display\'s pixels');
    const sharp = await fromPage(page, PANEL);
    const after = { ssim: ssim(sharp, shot, PANEL.w, PANEL.h), edges: edges(sharp, PANEL.w, PANEL.h) / edges(shot, PANEL.w, PANEL.h) };
    if (plain) {
      const last = page.frameRequests.at(-1);
      assert.match(last.url, new RegExp(`&w=${asked.width}&q=85&crop=${asked.crop.x}%2C${asked.crop.y}%2C${asked.crop.w}%2C${asked.crop.h}&t=`));
    } else {
      assert.equal(page.watches.at(-1).crop, `${asked.crop.x},${asked.crop.y},${asked.crop.w},${asked.crop.h}`);
    }
    console.log(`${plain ? 'plain' : 'session'}: 15 px text against the screenshot: whole display ${JSON.stringify(before)}, 2.5x crop ${JSON.stringify(after)}`);
    // JPEG at quality 85 of two-tone text keeps SSIM above 0.9 and the edges
    // within 10% (ringing adds a few); the half-size picture scaled up loses both by far more.
    assert.ok(after.ssim >= 0.9 && after.edges >= 0.9 && after.edges <= 1.2, JSON.stringify(after));
    assert.ok(before.ssim < 0.88 && before.edges < 0.8, `the measure tells a soft picture: ${JSON.stringify(before)}`);
  } finally {
    await phone.closePage();
    await laptop.close();
  }
}

test('the picture menu: Fast asks for fewer pixels at a lower quality at once, in both languages, and is kept for the next visit', async () => {
  const laptop = await new Laptop({ screen: '1920x1080x24' }).start();
  try {
    paintRoot(laptop.display, [{ x: 0, y: 0, w: 1920, h: 1080, rgb: GREY }, { ...PANEL, rgb: WHITE }]);
    const page = await openViewer(phone, laptop.token);
    await tapElement(phone, '#screenOn');
    await waitForPicture(page, 1920, 1080, [[100, 100, GREY], [PANEL.x + 4, PANEL.y + 4, WHITE]]);
    const auto = await page.evaluate(() => koviTest.state().picture);
    assert.equal(auto.choice, 'auto');
    await page.locator('#picSel').selectOption('fast');
    const fast = await waitFor(async () => {
      const w = page.watches.at(-1);
      return w?.q === 40 && w;
    }, 'a watch for the Fast picture');
    // A third of the card's device pixels, to 16.
    assert.equal(fast.w, Math.round(auto.asked.width * 0.35 / 16) * 16, JSON.stringify([auto, fast]));
    await waitFor(() => page.evaluate((w) => document.getElementById('screen').width === w, fast.w), 'the Fast picture drawn');
    assert.deepEqual(await page.evaluate(() => Array.from(document.getElementById('picSel').options).map((o) => o.textContent)),
      ['Picture: Auto (by connection)', 'Picture: Sharp', 'Picture: Fast (fewer bytes)']);
    await page.evaluate(() => koviTest.setLang('id'));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('picSel').getAttribute('aria-label'),
      ...Array.from(document.getElementById('picSel').options).map((o) => o.textContent)]),
    ['Kualitas gambar', 'Gambar: Otomatis (ikut koneksi)', 'Gambar: Tajam', 'Gambar: Cepat (hemat data)']);
    await page.evaluate(() => koviTest.setLang('en'));

    await page.reload();
    await waitFor(() => page.evaluate(() => !!window.koviTest), 'the page again');
    assert.equal(await page.evaluate(() => [document.getElementById('picSel').value, koviTest.state().picture.choice].join()), 'fast,fast');
  } finally {
    await phone.closePage();
    await laptop.close();
  }
});
