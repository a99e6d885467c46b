// A remembered phone coming back: from the page's cold start (the
// home-screen icon's address, "/") on a restarted laptop (a new token) to
// the first action carried out there, against the anchor, the same page
// cold-started at the pairing address of the new run (a fresh scan's
// load). Run by bench/phone_return.sh.
import { Laptop, Phone, waitFor, ORIGIN } from '../tests/web/lib/harness.mjs';

const restarts = Number(process.argv[2] || 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// False too while the page is still being replaced by the new load.
const inSession = (p) => p.evaluate(() => !!window.koviTest && koviTest.state().connected === true && koviTest.state().session)
  .catch(() => false);

const laptop = await new Laptop().start();
const phone = await Phone.launch();
try {
  const page = await phone.newPage({ askStay: true });
  await page.goto(`${ORIGIN}/#token=${laptop.token}`, { waitUntil: 'load' });
  await waitFor(() => inSession(page), 'the session', 10000);
  await page.locator('#stayYes').tap();
  await waitFor(async () => (await page.evaluate(() => koviTest.state().phoneId)) !== '', 'the key', 5000);

  // Cold start at `address` to the key press on the laptop, in ms.
  const firstAction = async (p, address) => {
    laptop.clear();
    // From a blank page, so that each is a whole load (a new fragment on the
    // page's own address alone would load nothing).
    await p.goto('about:blank');
    const t0 = performance.now();
    await p.goto(address, { waitUntil: 'commit' });
    await waitFor(() => inSession(p), 'the session', 15000, 2);
    await p.evaluate(() => koviTest.send('key', { key: 'vol_up' }));
    await waitFor(() => laptop.runs().some((r) => r.join(' ') === 'key XF86AudioRaiseVolume'), 'the key', 5000, 2);
    return performance.now() - t0;
  };
  const remembered = [];
  const scanned = [];
  const fresh = await phone.browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  const other = await fresh.newPage();
  for (let i = 0; i < restarts; i++) {
    await laptop.restartKovi();
    remembered.push(await firstAction(page, `${ORIGIN}/`));
    if (!(await page.evaluate(() => koviTest.state().viaPhone))) throw new Error('not through the key');
    scanned.push(await firstAction(other, `${ORIGIN}/#token=${laptop.token}`));
  }
  await fresh.close();
  const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
  console.log(`remembered phone, cold start to the first action: ${fmt(remembered)} ms, median ${median(remembered).toFixed(0)} ms`);
  console.log(`anchor, a fresh scan's cold start to the first action: ${fmt(scanned)} ms, median ${median(scanned).toFixed(0)} ms`);
  console.log(`difference of the medians (the refused token, then the key's session): ${(median(remembered) - median(scanned)).toFixed(0)} ms`);
} finally {
  await phone.close().catch(() => {});
  await laptop.close();
}
