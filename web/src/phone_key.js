// This phone's device key, kept when the person chose to stay paired: the
// laptop's id for it and the key (hex), under "kovi-phone". With it the page
// opens its session after the laptop restarted, when the token is refused.
const STORE = 'kovi-phone';

export function phoneKey() {
  try {
    const v = JSON.parse(localStorage.getItem(STORE) || 'null');
    if (v && /^[A-Za-z0-9_-]{11}$/.test(v.id) && /^[0-9a-f]{64}$/.test(v.key)) return v;
  } catch (e) { /* none, or storage blocked */ }
  return null;
}

// False when storage refused it: then this phone is not remembered.
export function keepPhoneKey(id, key) {
  try {
    localStorage.setItem(STORE, JSON.stringify({ id, key }));
    const kept = phoneKey();
    return !!kept && kept.id === id && kept.key === key;
  } catch (e) {
    return false;
  }
}

export function dropPhoneKey() {
  try { localStorage.removeItem(STORE); } catch (e) { /* nothing stored */ }
}

export function keyBytes(hex) {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}
