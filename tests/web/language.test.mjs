// English and Indonesian: the switch rewrites every keyed text, placeholder
// and accessible name, lasts across a reload, and leaves the fixed texts;
// the footer shows the running version.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, healthOf, silentServer } from './lib/harness.mjs';

let env, laptop, phone, page, silent;
before(async () => { env = await setup(); ({ laptop, phone } = env); silent = await silentServer(); });
after(async () => { await silent?.close(); await env?.close(); });
afterEach(async () => { await phone.closePage(); });

// What the user reads: [selector, English, Indonesian]; texts by the keys of
// the language table, looked up through the elements a user sees.
const TEXTS = [
  ['.sub', 'Your laptop, from your bed', 'Laptopmu, dari kasurmu'],
  ['#tLayar', 'Laptop screen', 'Layar laptop'],
  ['#exitFull', '✕ Close', '✕ Tutup'],
  ['#monSel option >> nth=0', 'Main monitor — 1280×800', 'Monitor Utama — 1280×800'],
  ['#screenOn', 'View screen', 'Lihat layar'],
  ['#screenFull', 'Full view', 'Tampilan penuh'],
  ['#screenOff', 'Hide screen', 'Tutup tampilan'],
  ['[data-act="key"] >> nth=0', 'Previous', 'Sebelumnya'],
  ['[data-act="key"] >> nth=1', 'Play / Pause', 'Putar / Jeda'],
  ['[data-act="key"] >> nth=2', 'Next', 'Berikutnya'],
  ['[data-act="key"] >> nth=8', 'Video full screen (F)', 'Video layar penuh (F)'],
  ['[data-act="key"] >> nth=9', 'Video play (K)', 'Putar video (K)'],
  ['#lagBtn', 'Lag', 'Jeda'],
  ['#pad strong', 'Swipe to move the cursor', 'Geser untuk gerakkan kursor'],
  ['[data-act="click_center"]', 'Click center', 'Klik tengah'],
  ['[data-act="click"] >> nth=0', 'Double click', 'Klik 2×'],
  ['[data-act="click"] >> nth=1', 'Right click', 'Klik kanan'],
  ['[data-scrollhold="1"]', 'Scroll up', 'Scroll naik'],
  ['[data-scrollhold="-1"]', 'Scroll down', 'Scroll turun'],
  ['#tCari', 'Search & open', 'Cari & buka'],
  ['[data-act="hotkey"] >> nth=0', 'Back', 'Kembali'],
  ['[data-act="hotkey"] >> nth=1', 'Forward', 'Maju'],
  ['[data-act="hotkey"] >> nth=2', 'Refresh', 'Segarkan'],
  ['[data-act="hotkey"] >> nth=3', 'New tab', 'Tab baru'],
  ['[data-act="hotkey"] >> nth=4', 'Close tab', 'Tutup tab'],
  ['[data-act="open_url"]', 'YT Home', 'Beranda YT'],
  ['#tMedia', 'Media & entertainment', 'Media & hiburan'],
  ['[data-act="key"] >> nth=3', '−10s', '−10d'],
  ['[data-act="key"] >> nth=5', '+10s', '+10d'],
  ['[data-act="hotkey"] >> nth=5', 'Previous video', 'Video sebelumnya'],
  ['[data-act="hotkey"] >> nth=6', 'Next video', 'Video berikutnya'],
  ['#updBtn', 'Update now', 'Update sekarang'],
  ['#updNotesBtn', 'See what\'s new', 'Lihat perubahan'],
];
// Longer texts, found within their card: [container, English, Indonesian].
const WITHIN = [
  ['#pad', 'Tap = click · two fingers = scroll', 'Ketuk = klik · dua jari = scroll'],
  ['section:has(#tPad)', 'Cursor speed', 'Kecepatan kursor'],
  ['section:has(#tLayar)', 'Tap the screen image to click at that spot. To look around, rotate your phone sideways and tap Full view.',
    'Ketuk gambar layar = klik di titik itu. Buat melihat-lihat, putar HP ke samping lalu ketuk Tampilan penuh.'],
  ['section:has(#tCari)', 'Platform buttons open search results right in the laptop browser. Empty field + tap = open its homepage.',
    'Tombol platform membuka hasil pencarian langsung di browser laptop. Kolom kosong + ketuk = buka halaman depannya.'],
  ['section:has(#tMedia)', "Play / Pause, Previous, Next, Mute and Volume use system media keys, so they work without focus. Video full screen (F), ±10s and Video play (K) are keyboard shortcuts — the video needs to be focused via the screen view.",
    "Putar / Jeda, Sebelumnya, Berikutnya, Mute, dan Volume memakai tombol media sistem, jadi jalan tanpa fokus. Video layar penuh (F), ±10d, dan Putar video (K) adalah pintasan keyboard: video harus lagi difokuskan lewat gambar layar."],
];
// Accessible names: [role, English, Indonesian].
const NAMES = [
  ['navigation', 'Quick media controls', 'Kontrol media cepat'],
  ['button', 'Volume down', 'Volume turun'],
  ['button', 'Volume up', 'Volume naik'],
  ['button', 'Play or pause', 'Play atau pause'],
  ['textbox', 'Search', 'Pencarian'],
];
// Texts with no key: the same in both languages.
const FIXED = [
  ['#tUpd', 'Update KOVI'],
  ['#tPad', 'Touchpad & scroll'],
  ['#updTx', 'A new version is available.'],
  ['#langEn', 'EN'],
  ['#langId', 'ID'],
  ['[data-act="key"] >> nth=4', 'Mute'],
  ['[data-act="key"] >> nth=6', 'Vol +'],
  ['[data-act="key"] >> nth=7', 'Vol −'],
  ['#sensVal', '1.0×'],
];
const FIXED_NAMES = [['group', 'Language'], ['combobox', 'Monitor'], ['application', 'Area touchpad']];

// The language table: key -> [English, Indonesian], keys in the table's order.
const STRINGS = {
  sub: ["Your laptop, from your bed", "Laptopmu, dari kasurmu"],
  connecting: ["Connecting…", "Menghubungkan…"],
  connected: ["Connected", "Terhubung"],
  reconnecting: ["Disconnected, reconnecting…", "Putus, menyambung…"],
  notPaired: ["Not paired — scan the QR on your laptop", "Belum pairing — scan QR di laptop"],
  wrongCode: ["Wrong pairing code", "Kode pairing salah"],
  wrongCodeToast: ["Wrong pairing code — scan a new QR", "Kode pairing salah — scan QR baru"],
  disconnected: ["Disconnected", "Putus"],
  discToast: ["Disconnected — check Wi-Fi & the server", "Putus — cek Wi-Fi & server"],
  done: ["done", "dijalankan"],
  updBtn: ["Update now", "Update sekarang"],
  updChanges: ["See what's new", "Lihat perubahan"],
  screenTitle: ["Laptop screen", "Layar laptop"],
  closeBtn: ["✕ Close", "✕ Tutup"],
  mainMonitor: ["Main monitor", "Monitor Utama"],
  viewScreen: ["View screen", "Lihat layar"],
  fullscreenBtn: ["Full view", "Tampilan penuh"],
  turnOff: ["Hide screen", "Tutup tampilan"],
  screenHint: ["Tap the screen image to click at that spot. To look around, rotate your phone sideways and tap Full view.", "Ketuk gambar layar = klik di titik itu. Buat melihat-lihat, putar HP ke samping lalu ketuk Tampilan penuh."],
  padStrong: ["Swipe to move the cursor", "Geser untuk gerakkan kursor"],
  padMsg: ["Tap = click · two fingers = scroll", "Ketuk = klik · dua jari = scroll"],
  midClick: ["Click center", "Klik tengah"],
  dblClick: ["Double click", "Klik 2×"],
  rightClick: ["Right click", "Klik kanan"],
  scrollUp: ["Scroll up", "Scroll naik"],
  scrollDown: ["Scroll down", "Scroll turun"],
  cursorSpeed: ["Cursor speed", "Kecepatan kursor"],
  searchTitle: ["Search & open", "Cari & buka"],
  searchPh: ["Video, song or web address", "Video, lagu, atau alamat web"],
  searchAria: ["Search", "Pencarian"],
  back: ["Back", "Kembali"],
  forward: ["Forward", "Maju"],
  refresh: ["Refresh", "Segarkan"],
  newTab: ["New tab", "Tab baru"],
  closeTab: ["Close tab", "Tutup tab"],
  ytHome: ["YT Home", "Beranda YT"],
  searchHint: ["Platform buttons open search results right in the laptop browser. Empty field + tap = open its homepage.", "Tombol platform membuka hasil pencarian langsung di browser laptop. Kolom kosong + ketuk = buka halaman depannya."],
  mediaTitle: ["Media & entertainment", "Media & hiburan"],
  prevVideo: ["Previous video", "Video sebelumnya"],
  nextVideo: ["Next video", "Video berikutnya"],
  mediaHint: ["Play / Pause, Previous, Next, Mute and Volume use system media keys, so they work without focus. Video full screen (F), ±10s and Video play (K) are keyboard shortcuts — the video needs to be focused via the screen view.", "Putar / Jeda, Sebelumnya, Berikutnya, Mute, dan Volume memakai tombol media sistem, jadi jalan tanpa fokus. Video layar penuh (F), ±10d, dan Putar video (K) adalah pintasan keyboard: video harus lagi difokuskan lewat gambar layar."],
  dockAria: ["Quick media controls", "Kontrol media cepat"],
  volDown: ["Volume down", "Volume turun"],
  volUp: ["Volume up", "Volume naik"],
  playPause: ["Play or pause", "Play atau pause"],
  nextAria: ["Next", "Berikutnya"],
  updAvailable: ["KOVI v{v} is out (you have v{cur}). One tap to update — KOVI restarts briefly, your phone stays connected.", "KOVI v{v} sudah rilis (punyamu v{cur}). Update sekali tap — KOVI restart sebentar, HP tetap terhubung."],
  updDownloading: ["Downloading v{v}…", "Mengunduh v{v}…"],
  updVerifying: ["Verifying the file…", "Memeriksa file…"],
  updSwapping: ["Installing v{v} — KOVI is restarting, hang on…", "Memasang v{v} — KOVI restart, tunggu sebentar…"],
  updError: ["Update failed: {err}. You are still on v{cur}.", "Update gagal: {err}. Kamu masih di v{cur}."],
  updTryAgain: ["try again", "coba lagi"],
  updStarting: ["Starting the update…", "Memulai update…"],
  updating: ["Updating…", "Lagi update…"],
  updDone: ["Updated to v{v} — reloading…", "Sudah update ke v{v} — memuat ulang…"],
  updRestarting: ["KOVI is restarting — hold on…", "KOVI lagi restart — tunggu sebentar…"],
  fpsText: ["New pictures: {n}/s · {age}", "Gambar baru: {n}/dtk · {age}"],
  pictureLive: ["live", "langsung"],
  pictureOld: ["picture {s} s old", "gambar {s} dtk lalu"],
  pictureNone: ["no picture yet", "belum ada gambar"],
  screenOn: ["Screen on", "Layar ditampilkan"],
  screenOff: ["Screen off", "Layar dimatikan"],
  fullToast: ["Fullscreen — tap ✕ Close to exit", "Mode penuh — ketuk ✕ Tutup buat keluar"],
  allScreens: ["All screens combined", "Semua Layar Digabung"],
};

const norm = (s) => s.replace(/\s+/g, ' ').trim();

// The display list comes from the laptop shortly after load.
const monitorsArrived = () => waitFor(() => page.evaluate(() => !!document.querySelector('#monSel option[value="1"]')), 'the display list');

// `listed`: whether the laptop's display list has come (else the menu holds
// its own first entry, named without a size).
async function expectLanguage(which, { listed = true } = {}) {
  const col = which === 'en' ? 1 : 2;
  await waitFor(() => page.evaluate((w) => document.documentElement.lang === w, which), `the page in ${which}`, 3000);
  for (const row of TEXTS) {
    const want = !listed && row[0].startsWith('#monSel') ? row[col].replace(/ — .*$/, '') : row[col];
    assert.equal(norm(await page.locator(row[0]).first().textContent()), want, `${row[0]} in ${which}`);
  }
  for (const row of WITHIN) {
    const text = norm(await page.locator(row[0]).first().textContent());
    assert.ok(text.includes(row[col]), `${row[0]} holds "${row[col]}" in ${which}`);
    assert.ok(!text.includes(row[3 - col]), `${row[0]} no longer holds "${row[3 - col]}" in ${which}`);
  }
  for (const row of NAMES) {
    // Groups of cards behind another tab keep their names too.
    assert.equal(await page.getByRole(row[0], { name: row[col], exact: true, includeHidden: true }).count() >= 1, true, `${row[0]} named "${row[col]}" in ${which}`);
    assert.equal(await page.getByRole(row[0], { name: row[col === 1 ? 2 : 1], exact: true, includeHidden: true }).count(), 0, `no ${row[0]} named "${row[col === 1 ? 2 : 1]}" in ${which}`);
  }
  const ph = { en: 'Video, song or web address', id: 'Video, lagu, atau alamat web' };
  assert.equal(await page.locator('#q').getAttribute('placeholder'), ph[which]);
  const site = await page.$$eval('[data-search]', (els) => els.map((e) => e.textContent.replace(/\s+/g, '')));
  assert.deepEqual(site, ['▶YouTube', 'NNetflix', '♪Spotify', 'GGoogle'], 'site buttons');
  for (const [sel, text] of FIXED) assert.equal(norm(await page.locator(sel).first().textContent()), text, `${sel} stays`);
  for (const [role, name] of FIXED_NAMES) {
    assert.ok(await page.getByRole(role, { name, exact: true, includeHidden: true }).count() >= 1, `${role} "${name}" stays`);
  }
  assert.ok(await page.getByRole('button', { name: 'Mute', exact: true, includeHidden: true }).count() >= 2, 'the dock\'s Mute stays');
  const on = await page.evaluate(() => [document.getElementById('langEn').classList.contains('on'), document.getElementById('langId').classList.contains('on')]);
  assert.deepEqual(on, [which === 'en', which === 'id'], 'the switch marks the language');
}

test('the switch rewrites keyed texts, placeholders and accessible names, and leaves fixed texts', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket');
  await monitorsArrived();
  await expectLanguage('en');
  assert.equal(await page.locator('#statusTx').textContent(), 'Connected');

  await page.locator('#langId').tap();
  await expectLanguage('id');
  assert.equal(await page.locator('#statusTx').textContent(), 'Terhubung', 'the pill follows');
  assert.equal(await page.evaluate(() => localStorage.getItem('kovi-lang')), 'id');
  // Texts written later follow too.
  await page.locator('nav [data-act] >> nth=0').tap();
  await waitFor(async () => (await page.locator('#toast').textContent()) === '✓ Volume turun dijalankan', 'the toast in Indonesian, in the button\'s own name');

  await page.reload();
  await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket after the reload');
  await monitorsArrived();
  await expectLanguage('id');

  await page.locator('#langEn').tap();
  await expectLanguage('en');
  assert.equal(await page.evaluate(() => localStorage.getItem('kovi-lang')), 'en');
  await page.reload();
  await monitorsArrived();
  await expectLanguage('en');
});

test('a stored language other than Indonesian starts in English; the pill follows a switch while connecting', async () => {
  page = await phone.newPage({ wsTarget: silent.url });
  await page.addInitScript(() => { if (!sessionStorage.getItem('seeded')) { localStorage.setItem('kovi-lang', 'fr'); sessionStorage.setItem('seeded', '1'); } });
  await phone.open(`/?token=${laptop.token}`);
  await waitFor(() => silent.count >= 1, 'the page to try its socket');
  // The display list comes in the session, which is still to open.
  await expectLanguage('en', { listed: false });
  assert.equal(await page.locator('#statusTx').textContent(), 'Connecting…');
  await page.locator('#langId').tap();
  await waitFor(async () => (await page.locator('#statusTx').textContent()) === 'Menghubungkan…', 'the pill in Indonesian', 3000);
  assert.equal(await page.locator('#sensVal').textContent(), '1.0×');
});

test('the footer shows the running version from /health', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  const { version } = await healthOf();
  assert.ok(version, 'the program reports a version');
  await waitFor(async () => (await page.locator('#verTx').textContent()) === `KOVI v${version}`, `"KOVI v${version}"`);
  assert.equal(await page.evaluate(() => koviTest.state().version), version);

  // Without an answer the footer keeps its plain text.
  await page.route('**/health', (r) => r.abort());
  await page.reload();
  await waitFor(() => page.evaluate(() => koviTest.state().connected === true), 'the socket');
  assert.equal(await page.locator('#verTx').textContent(), 'KOVI');
});

test('the language table holds every text in both languages, and t() falls back to English, then to the key', async () => {
  page = await phone.newPage();
  await phone.open(`/?token=${laptop.token}`);
  const table = await page.evaluate(() => ({ en: Object.entries(koviTest.strings.en), id: Object.entries(koviTest.strings.id) }));
  assert.deepEqual(table.id.map(([k]) => k), table.en.map(([k]) => k), 'the same keys in the same order in both rows');
  const keys = table.en.map(([k]) => k);
  // Further cards may add keys of their own; these come in this order.
  assert.deepEqual(keys.filter((k) => k in STRINGS), Object.keys(STRINGS), 'the keys in order');
  const en = Object.fromEntries(table.en), id = Object.fromEntries(table.id);
  for (const [k, [e, i]] of Object.entries(STRINGS)) {
    assert.equal(en[k], e, `${k} in English`);
    assert.equal(id[k], i, `${k} in Indonesian`);
  }
  const t = await page.evaluate(() => {
    koviTest.setLang('id');
    const saved = koviTest.strings.id.sub;
    koviTest.strings.id.sub = '';
    const r = [koviTest.t('connected'), koviTest.t('sub'), koviTest.t('noSuchKey')];
    koviTest.strings.id.sub = saved;
    koviTest.setLang('en');
    return r;
  });
  assert.deepEqual(t, ['Terhubung', 'Your laptop, from your bed', 'noSuchKey']);
});
