// Frames the phone page actually shows per second: headless Chromium as a
// 390x844 phone, the viewer switched on with a tap, and the page's own
// frame-rate line read once a second. Run by bench/page_fps.sh.
import { Phone, sleep } from '../tests/web/lib/harness.mjs';

const [token, seconds = '10'] = process.argv.slice(2);
const phone = await Phone.launch();
// The page as served, and without its backdrop blurs, which a browser without
// a GPU (this one) redraws on the processor for every new frame of the canvas.
async function variant(label, css) {
  const page = await phone.newPage();
  await phone.open(`/?token=${token}`);
  // Through the page's own sheet: its policy refuses a style element put in later.
  if (css) await page.evaluate((rule) => document.styleSheets[0].insertRule(rule, document.styleSheets[0].cssRules.length), css);
  const p = await page.evaluate(() => {
    const b = document.getElementById('screenOn');
    b.scrollIntoView({ block: 'center', behavior: 'instant' });
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await phone.touch('touchStart', [{ x: p.x, y: p.y, id: 0 }]);
  await sleep(30);
  await phone.touch('touchEnd', []);
  // A picture drawn: the canvas leaves its markup size.
  await page.waitForFunction(() => document.getElementById('screen').width !== 854, null, { timeout: 15000 });
  const from = await phone.logLength();

  // Every tick of the line, even one that repeats the last text (setting the
  // text replaces its node); the first tick, a partial second, is skipped.
  await page.evaluate(() => {
    window.__ticks = [];
    new MutationObserver(() => window.__ticks.push(document.getElementById('fpsInfo').textContent))
      .observe(document.getElementById('fpsInfo'), { childList: true, characterData: true, subtree: true });
  });
  await sleep((Number(seconds) + 1.5) * 1000);
  const readings = (await page.evaluate(() => window.__ticks)).map((t) => Number(/: (\d+)\//.exec(t)?.[1])).filter((n) => !Number.isNaN(n));
  // Pictures pushed in the secure session; "/frame" requests on the plain path.
  const frames = (await phone.log(null, from)).filter((e) => e.kind === 'picture' || (e.kind === 'fetch' && e.url === '/frame'));
  const span = (frames.at(-1).now - frames[0].now) / 1000;
  const shown = readings.slice(1);
  const sorted = [...shown].sort((a, b) => a - b);
  const size = await page.evaluate(() => `${document.getElementById('screen').width}x${document.getElementById('screen').height}`);
  console.log(`${label}: frame-rate line over ${shown.length} s: median ${sorted[Math.floor(sorted.length / 2)]} fps `
    + `(min ${sorted[0]}, max ${sorted.at(-1)}; readings ${shown.join(' ')}); `
    + `${frames.length} pictures or requests in ${span.toFixed(1)} s = ${(frames.length / span).toFixed(1)}/s; canvas ${size}`);
  await phone.closePage();
}
await variant('page as served', '');
await variant('page without backdrop blur', '*{backdrop-filter:none!important;-webkit-backdrop-filter:none!important}');
await phone.close();
