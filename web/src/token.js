// The pairing token: from the address, else from this phone's storage.
export let token = '';

// The pairing address carries it in the fragment, which the browser never
// sends; an old address, in the query.
function tokenInAddress() {
  try {
    return new URLSearchParams(location.hash.slice(1)).get('token') ||
      new URLSearchParams(location.search).get('token') || '';
  } catch (e) {
    return '';
  }
}

export function readToken() {
  token = tokenInAddress();
  if (token) {
    let kept = false;
    try {
      localStorage.setItem('kovi-token', token);
      kept = localStorage.getItem('kovi-token') === token;
    } catch (e) { /* storage blocked: the address still works */ }
    // Out of the address, where history, synced history and screenshots would
    // show it; left there only when storage refused it, for a reload needs it.
    if (kept) {
      try { history.replaceState(null, '', '/'); } catch (e) { /* keep the address */ }
    }
  } else {
    try { token = localStorage.getItem('kovi-token') || ''; } catch (e) { token = ''; }
  }
  // A new pairing address opened over this page changes only the fragment,
  // which loads nothing: start again with its token.
  addEventListener('hashchange', () => {
    const fresh = tokenInAddress();
    if (fresh && fresh !== token) location.reload();
  });
}

// A new pairing code the laptop made at this phone's asking: kept as a
// scanned one is, so that a reload pairs with it.
export function keepToken(fresh) {
  if (!fresh || fresh === token) return;
  token = fresh;
  let kept = false;
  try {
    localStorage.setItem('kovi-token', fresh);
    kept = localStorage.getItem('kovi-token') === fresh;
  } catch (e) { /* storage blocked */ }
  // Where storage refused the old one, the address holds it: the new one
  // there instead (replacing the entry fires no hashchange).
  if (!kept && tokenInAddress()) {
    try { history.replaceState(null, '', '/#token=' + encodeURIComponent(fresh)); } catch (e) { /* the session still has it */ }
  }
}

// The laptop refused it: the next visit must not offer it again.
export function forgetToken() {
  try { localStorage.removeItem('kovi-token'); } catch (e) { /* nothing stored */ }
}
