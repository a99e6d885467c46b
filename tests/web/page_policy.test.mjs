// The page under its own Content-Security-Policy: what it loads is allowed
// (the font service answered by stand-ins on this side), what it must not
// run is refused and reported, and the harness fails a test on any report.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, takeCspViolations, ORIGIN } from './lib/harness.mjs';

let env, laptop, phone;
before(async () => { env = await setup(); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
afterEach(async () => { await phone.closePage(); });

const SHEET = 'https://fonts.googleapis.com/css2?family=Bricolage+Grotesque:wght@500;700;800&display=swap';
const FONT = 'https://fonts.gstatic.com/s/bricolage/stand-in.woff2';

test('the web font sheet and its files pass the policy, and the sheet is switched on whether it comes at once or after the script ran', async () => {
  for (const late of [false, true]) {
    const page = await phone.newPage();
    const sheets = [], fonts = [];
    let answer;
    const scriptRan = new Promise((resolve) => { answer = resolve; });
    // Stand-ins for the font service: nothing leaves the machine.
    await phone.context.route((u) => u.hostname === 'fonts.googleapis.com', async (r) => {
      sheets.push(r.request().url());
      if (late) await scriptRan;
      await r.fulfill({ contentType: 'text/css', body:
        `@font-face{font-family:'Bricolage Grotesque';font-weight:700;src:url(${FONT}) format('woff2')}\n` });
    });
    await phone.context.route((u) => u.hostname === 'fonts.gstatic.com', (r) => {
      fonts.push(r.request().url());
      return r.fulfill({ status: 404, body: '' });
    });
    const reply = await page.goto(`${ORIGIN}/?token=${laptop.token}`, { waitUntil: late ? 'domcontentloaded' : 'load' });
    const policy = reply.headers()['content-security-policy'] || '';
    assert.match(policy, /^default-src 'none'; script-src 'sha256-/, 'the page comes with its policy');
    if (late) {
      await waitFor(() => page.evaluate(() => typeof token === 'string'), 'the page script');
      assert.equal(await page.evaluate(() => document.getElementById('fontCss').media), 'print', 'not applied before it came');
      answer();
    }
    await waitFor(() => page.evaluate(() => document.getElementById('fontCss').media === 'all'), `the sheet switched on (${late ? 'late' : 'early'})`);
    await waitFor(() => fonts.length > 0, 'the page to ask for the font file');
    assert.deepEqual(sheets, [SHEET]);
    assert.deepEqual([...new Set(fonts)], [FONT]);
    await phone.closePage();
  }
});

test('script and style put in at run time are refused and reported, and the harness takes the reports', async () => {
  const page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(() => page.evaluate(() => wsOk === true), 'the socket');
  assert.deepEqual(takeCspViolations(), [], 'the page itself broke nothing');

  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.injected = true;';
    document.head.append(s);
    const st = document.createElement('style');
    st.textContent = 'body{--injected:1}';
    document.head.append(st);
    const img = document.createElement('img');
    img.src = 'http://127.0.0.1:8765/health';
    document.body.append(img);
    document.body.setAttribute('onclick', 'window.clicked = true');
    document.body.click();
  });
  let seen = [];
  await waitFor(() => { seen.push(...takeCspViolations()); return seen.length >= 4; }, 'four reports');
  assert.deepEqual(seen.map((v) => v.directive).sort(), ['img-src', 'script-src-attr', 'script-src-elem', 'style-src-elem']);
  assert.deepEqual(await page.evaluate(() => [window.injected, window.clicked, getComputedStyle(document.body).getPropertyValue('--injected')]),
    [undefined, undefined, '']);
});
