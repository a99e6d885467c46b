// The action buttons, the site buttons and the search field.
import { $ } from './util.js';
import { send } from './channel.js';

// What the person sees on the button: its text, or its name when it shows an icon.
export function buttonLabel(btn) {
  return (btn.textContent || '').trim() || btn.getAttribute('aria-label') || '';
}

export function initControls() {
  document.querySelectorAll('[data-act]').forEach((btn) => {
    btn.addEventListener('click', () => {
      let data = {};
      try { data = JSON.parse(btn.getAttribute('data-arg') || '{}'); } catch (e) { data = {}; }
      if (!data || typeof data !== 'object' || Array.isArray(data)) data = {};
      send(btn.getAttribute('data-act'), data, { label: buttonLabel(btn) });
    });
  });

  const searchField = $('q');
  document.querySelectorAll('[data-search]').forEach((btn) => {
    btn.addEventListener('click', () => {
      send('search', { site: btn.getAttribute('data-search'), text: searchField.value }, { label: buttonLabel(btn) });
    });
  });
  searchField.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    send('search', { site: 'youtube', text: searchField.value });
  });
}
