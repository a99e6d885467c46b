// The phone page: wires the cards to the channel and to each other, in the
// order they take their part of the page. Each module owns its own state;
// what one needs of another goes through here or through its exports.
import { readToken, token } from './token.js';
import { STR, t, fill, readLang, onLanguage, applyLang, setLang, initLanguageSwitch } from './i18n.js';
import { setStatus, refreshStatus, setPairing, toast, followStateBar } from './status.js';
import * as channel from './channel.js';
import { initUpdatePanel, pollUpdate, showUpdate, showVersion, version } from './update_panel.js';
import { initDevices, showDevices, forgetDevices, newPairingCode } from './devices.js';
import { initControls } from './controls.js';
import { initKeyboardCard } from './keyboard_card.js';
import { initViewer, renderMonitors, setMonitors, startScreen, isOn, wrap, askAge, pictureState } from './viewer.js';
import { initTouchpad, guardZoom, motion, padFrames } from './touchpad.js';
import { initPicture, resetZoom, zoomState, setZoom } from './picture.js';
import { initTabs, showTab, showTabOf } from './tabs.js';
import { initLatency, latencyState, pictureAge, pong, forgetPings, showLag, linkFigures } from './latency.js';
import { initPhones, showPhones, phoneMade, phonesOpened, phonesLost, phoneRefused, phonesState, refreshPhones, phonesDevices } from './phones.js';
import { phoneKey } from './phone_key.js';
import { initMediaCard, showMedia, showVolume, showArt, mediaOpened, forgetMedia, refreshMedia } from './media_card.js';
import { initClipboardCard, showClip, forgetClip, refreshClip } from './clipboard_card.js';
import { initFileSend, fileRecord, filePiece, fileLost, fileSendState, refreshFileSend } from './file_send.js';
import { videoState, showPath, videoBytes } from './video.js';

// The bundle is the page's script and also what Node loads to check the
// session's cryptography on the embedded bytes.
export const loadSecure = channel.loadSecure;

// The one way tests reach the page: what it is in, and a few of its doings.
const testHook = {
  secure: null,
  state: () => Object.assign({ token, version: version() }, channel.channelState(), zoomState(), latencyState(), phonesState(),
    { picture: pictureState(), video: videoState() }),
  send: channel.send,
  reconnect: channel.connect,
  muteSocket: channel.muteSocket,
  strings: STR,
  t,
  fill,
  setLang,
  setStatus,
  setPairing,
  toast,
  showDevices,
  showPhones,
  startScreen,
  setZoom,
  showTab,
  showTabOf,
  // Animation frames the touchpad's loop has run: none while nothing is down.
  padFrames,
  fileSend: fileSendState,
  // The video's transport bytes both ways, for the benchmark.
  videoBytes,
};

function start() {
  readToken();
  readLang();

  channel.initChannel();
  // Set before anything is sealed: the tests read the session's records where
  // its library seals them.
  testHook.secure = channel.loadSecure();
  window.koviTest = testHook;
  channel.on('lost', () => {
    motion.forgetHeld();
    forgetPings();
    forgetDevices();
    forgetMedia();
    phonesLost();
    forgetClip();
  });
  channel.on('silent', forgetDevices);
  channel.on('pong', pong);
  channel.on('devices', showDevices);
  channel.on('token', newPairingCode);
  channel.on('monitors', setMonitors);
  channel.on('update', showUpdate);
  channel.on('opened', mediaOpened);
  channel.on('media', showMedia);
  channel.on('volume', showVolume);
  channel.on('art', showArt);
  channel.on('open', phonesOpened);
  channel.on('phones', showPhones);
  // The devices list offers to forget the remembered ones among them.
  channel.on('phones', () => showDevices());
  channel.on('devices', phonesDevices);
  channel.on('phone', phoneMade);
  channel.on('phoneRefused', phoneRefused);
  channel.on('clip', showClip);
  channel.on('file', fileRecord);
  channel.on('filePiece', filePiece);
  channel.on('lost', fileLost);
  // A remembered phone without a token comes back with its key.
  if (!token && !(channel.secure && phoneKey())) setPairing('notPaired');
  channel.connect();

  initTabs();
  initUpdatePanel();
  initDevices();
  initPhones();
  followStateBar();
  initControls();
  initKeyboardCard();
  initViewer({ resetZoom, pictureAge, zoomState, linkFigures });
  initTouchpad();
  initPicture();
  guardZoom(wrap);
  initLatency(isOn, askAge);
  initMediaCard(channel.record);
  initClipboardCard();
  initFileSend(channel);

  onLanguage(refreshStatus);
  onLanguage(renderMonitors);
  onLanguage(showLag);
  onLanguage(showPath);
  onLanguage(() => showDevices());
  onLanguage(refreshPhones);
  onLanguage(pollUpdate);
  onLanguage(refreshMedia);
  onLanguage(refreshClip);
  onLanguage(refreshFileSend);
  initLanguageSwitch();
  showVersion();
  applyLang();
}

if (typeof document === 'object') start();
