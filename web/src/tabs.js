// The segmented bar: one card group on screen at a time, the touchpad first.
// Which group shows is the app's `data-tab`; the style hides the others, so
// that sideways the picture and the touchpad can still stand together.
import { $ } from './util.js';

export const TABS = ['pad', 'keys', 'media', 'screen', 'share'];
let current = 'pad';

export const currentTab = () => current;

export function showTab(name) {
  if (!TABS.includes(name)) return;
  current = name;
  $('app').setAttribute('data-tab', name);
  document.querySelectorAll('[data-tab-btn]').forEach((b) => {
    const on = b.getAttribute('data-tab-btn') === name;
    b.setAttribute('aria-selected', on ? 'true' : 'false');
    b.tabIndex = on ? 0 : -1;
    // A bar too narrow for every label scrolls: the chosen one stays in sight.
    const bar = b.parentElement;
    if (on && bar.scrollWidth > bar.clientWidth) bar.scrollLeft = b.offsetLeft - (bar.clientWidth - b.offsetWidth) / 2;
  });
}

// The group an element lives in comes forward (none for the always-shown parts).
export function showTabOf(el) {
  const group = el && el.closest && el.closest('[data-tab]');
  if (group && group.id !== 'app') showTab(group.getAttribute('data-tab'));
}

export function initTabs() {
  const btns = Array.from(document.querySelectorAll('[data-tab-btn]'));
  btns.forEach((b, i) => {
    b.addEventListener('click', () => showTab(b.getAttribute('data-tab-btn')));
    // Arrow keys move along the bar, as in any tab list.
    b.addEventListener('keydown', (e) => {
      const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
      if (!step) return;
      e.preventDefault();
      const next = btns[(i + step + btns.length) % btns.length];
      showTab(next.getAttribute('data-tab-btn'));
      next.focus();
    });
  });
  showTab(current);
}
