// "Add to home screen": the browser finds the page's manifest, which opens
// full screen with a theme colour and icons that decode at their sizes; the
// favicon is an icon, not a 404; all of it from the laptop, under the
// page's policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, ORIGIN } from './lib/harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

test('the manifest, its icons, the theme colour and the favicon', async () => {
  const { laptop, phone } = env;
  const page = await phone.newPage();
  const seen = [];
  page.on('response', (r) => seen.push([new URL(r.url()).pathname, r.status()]));
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket');

  // What the browser itself makes of the manifest.
  const app = await phone.cdp.send('Page.getAppManifest');
  assert.equal(app.url, `${ORIGIN}/manifest.webmanifest`);
  assert.deepEqual(app.errors, [], JSON.stringify(app.errors));
  const m = JSON.parse(app.data);
  assert.equal(m.name, 'KOVI');
  assert.equal(m.start_url, '/');
  assert.equal(m.display, 'fullscreen');
  assert.equal(m.theme_color, '#0A0F1E');
  assert.equal(m.background_color, '#0A0F1E');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('meta[name=theme-color]')).map((e) => [e.content, e.media])),
    [['#0A0F1E', '(prefers-color-scheme: dark)'], ['#E9EDF7', '(prefers-color-scheme: light)']]);

  // Every icon decodes at the size it claims; the logo's colours are in it.
  const icons = [...m.icons.map((i) => [i.src, i.sizes, i.type]), ['/favicon.ico', '32x32', 'image/x-icon'],
    ['/icon-192.png', '192x192', 'image/png']];
  for (const [src, sizes, type] of icons) {
    const got = await page.evaluate(async (u) => {
      const r = await fetch(u, { cache: 'no-store' });
      const blob = await r.blob();
      // Through an image element, as the browser shows an icon (SVG too).
      const img = new Image();
      img.src = URL.createObjectURL(blob);
      await img.decode();
      const bmp = { width: img.naturalWidth, height: img.naturalHeight, img };
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bmp.img, 0, 0);
      const px = (fx, fy) => Array.from(ctx.getImageData(Math.floor(bmp.width * fx), Math.floor(bmp.height * fy), 1, 1).data).slice(0, 3);
      return { status: r.status, type: r.headers.get('content-type'), cache: r.headers.get('cache-control'), w: bmp.width, h: bmp.height,
        corner: px(0.02, 0.02), base: px(0.5, 0.63) };
    }, src);
    assert.equal(got.status, 200, src);
    assert.equal(got.type, type, src);
    assert.match(got.cache, /max-age=\d+/, src);
    if (sizes !== 'any') assert.equal(`${got.w}x${got.h}`, sizes, src);
    // The page's background in the corner, the logo's white base bar in the middle below.
    assert.ok(got.corner.every((v, i) => Math.abs(v - [10, 15, 30][i]) <= 3), `${src}: corner ${got.corner}`);
    assert.ok(got.base.every((v) => v > 200), `${src}: the logo's base ${got.base}`);
  }
  // The browser asked for its icons and got them; nothing of the page was a 404.
  assert.deepEqual(seen.filter(([, s]) => s >= 400), [], JSON.stringify(seen));
  await phone.closePage();
});
