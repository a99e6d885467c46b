// Frames the phone page actually shows per second: headless Chromium as a
// 390x844 phone, the viewer switched on with a tap, and the page's own
// frame-rate line read once a second. Run by bench/page_fps.sh.
import { Phone, sleep } from '../tests/web/lib/harness.mjs';

const [token, seconds = '10'] = process.argv.slice(2);
const phone = await Phone.launch();
const page = await phone.newPage();
await phone.open(`/?token=${token}`);
const p = await page.evaluate(() => {
  const b = document.getElementById('screenOn');
  b.scrollIntoView({ block: 'center', behavior: 'instant' });
  const r = b.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
});
await phone.touch('touchStart', [{ x: p.x, y: p.y, id: 0 }]);
await sleep(30);
await phone.touch('touchEnd', []);
await page.waitForFunction(() => document.getElementById('screen').width === 960, null, { timeout: 15000 });
const from = await phone.logLength();

// One reading per tick of the line; the first whole second after the start is skipped.
const readings = [];
let last = '';
const end = Date.now() + (Number(seconds) + 1.5) * 1000;
while (Date.now() < end) {
  const text = await page.evaluate(() => document.getElementById('fpsInfo').textContent);
  if (text !== last) { last = text; const m = /~(\d+) fps/.exec(text); if (m) readings.push(Number(m[1])); }
  await sleep(100);
}
const frames = (await phone.log('fetch', from)).filter((e) => e.url === '/frame');
const span = (frames.at(-1).now - frames[0].now) / 1000;
const shown = readings.slice(1);
const sorted = [...shown].sort((a, b) => a - b);
const size = await page.evaluate(() => `${document.getElementById('screen').width}x${document.getElementById('screen').height}`);
console.log(`page: frame-rate line over ${shown.length} s: median ${sorted[Math.floor(sorted.length / 2)]} fps `
  + `(min ${sorted[0]}, max ${sorted.at(-1)}; readings ${shown.join(' ')}); `
  + `${frames.length} frame requests in ${span.toFixed(1)} s = ${(frames.length / span).toFixed(1)}/s; canvas ${size}`);
await phone.close();
