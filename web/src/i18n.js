// The page's texts in its two languages, and the switch between them.
import { $ } from './util.js';
import en from './lang/en.json';
import id from './lang/id.json';

export const STR = { en, id };
export let lang = 'en';
const changed = [];

export function readLang() {
  try { if (localStorage.getItem('kovi-lang') === 'id') lang = 'id'; } catch (e) { /* English */ }
}

export function t(key) {
  const row = STR[lang];
  if (row && row[key]) return row[key];
  return STR.en[key] || key;
}

// Fills each {name} once; a function replacement keeps "$" in values literal.
export function fill(text, values) {
  for (const [name, value] of Object.entries(values)) text = text.replace('{' + name + '}', () => String(value));
  return text;
}

// What else writes texts of its own is told, in the order it asked.
export function onLanguage(fn) {
  changed.push(fn);
}

export function applyLang() {
  document.documentElement.lang = lang;
  document.querySelectorAll('[data-i18n]').forEach((el) => { el.textContent = t(el.getAttribute('data-i18n')); });
  document.querySelectorAll('[data-i18n-ph]').forEach((el) => { el.placeholder = t(el.getAttribute('data-i18n-ph')); });
  document.querySelectorAll('[data-i18n-aria]').forEach((el) => { el.setAttribute('aria-label', t(el.getAttribute('data-i18n-aria'))); });
  $('langEn').classList.toggle('on', lang === 'en');
  $('langId').classList.toggle('on', lang === 'id');
  for (const fn of changed) fn();
}

export function setLang(code) {
  lang = code;
  try { localStorage.setItem('kovi-lang', code); } catch (e) { /* this page only */ }
  applyLang();
}

export function initLanguageSwitch() {
  $('langEn').addEventListener('click', () => setLang('en'));
  $('langId').addEventListener('click', () => setLang('id'));
}
