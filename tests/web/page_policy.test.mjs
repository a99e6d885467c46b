// The page under its own Content-Security-Policy: it asks no host but the
// laptop, what it must not run is refused and reported, and the harness
// fails a test on any report.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, takeCspViolations, ORIGIN } from './lib/harness.mjs';

let env, laptop, phone;
before(async () => { env = await setup(); ({ laptop, phone } = env); });
after(async () => { await env?.close(); });
afterEach(async () => { await phone.closePage(); });

// Every request the browser makes for the page, from any frame or worker of
// its context, with the origin it went to.
function recordRequests(context) {
  const seen = [];
  context.on('request', (r) => seen.push(r.url()));
  context.on('websocket', (w) => seen.push(w.url()));
  return seen;
}

test('no request leaves the laptop: the page loads, connects, shows the screen and is used without another host', async () => {
  for (const scheme of ['dark', 'light']) {
    const page = await phone.newPage({ colorScheme: scheme });
    const seen = recordRequests(phone.context);
    const pageSockets = [];
    page.on('websocket', (w) => pageSockets.push(w.url()));
    const reply = await page.goto(`${ORIGIN}/?token=${laptop.token}`, { waitUntil: 'load' });
    const policy = reply.headers()['content-security-policy'] || '';
    assert.match(policy, /^default-src 'none'; script-src 'sha256-/, 'the page comes with its policy');
    assert.doesNotMatch(policy, /https?:\/\//, 'the policy names no other host');
    await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket');
    // What else a person meets: the viewer on, the language switched, fonts
    // settled (a web font would be asked for by now).
    await page.locator('#langId').tap();
    await page.locator('#screenOn').tap();
    // Pictures and the display list come in the session.
    await waitFor(async () => (await phone.log('picture')).length > 0, 'a picture');
    await page.evaluate(() => document.fonts.ready);
    await waitFor(async () => (await phone.log('answer')).some((e) => e.rec && 'monitors' in e.rec), 'the display list');
    const hosts = [...new Set(seen.map((u) => new URL(u).host))];
    assert.deepEqual(hosts, ['127.0.0.1:8765'], `${scheme}: requests went to ${hosts.join(', ')}:\n${seen.join('\n')}`);
    assert.equal(await page.evaluate(() => [...document.fonts].filter((f) => f.status !== 'unloaded').length), 0, 'no web font');
    // Links only for the home screen, all to the laptop: no sheet, no hint.
    const links = await page.evaluate(() => [...document.querySelectorAll('link')].map((l) => [l.rel, l.href]));
    assert.deepEqual(links.filter(([rel, href]) => !['manifest', 'icon', 'apple-touch-icon'].includes(rel) || new URL(href).origin !== ORIGIN), [],
      `links: ${JSON.stringify(links)}`);
    await phone.closePage();
  }
});

test('script and style put in at run time are refused and reported, and the harness takes the reports', async () => {
  const page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket');
  assert.deepEqual(takeCspViolations(), [], 'the page itself broke nothing');

  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.injected = true;';
    document.head.append(s);
    const st = document.createElement('style');
    st.textContent = 'body{--injected:1}';
    document.head.append(st);
    const img = document.createElement('img');
    img.src = 'http://127.0.0.2:8765/health';  // another origin: the page's own images are allowed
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
