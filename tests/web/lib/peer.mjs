// A phone on the laptop's Wi-Fi: a second network namespace joined to the
// test's own by a veth pair (as tests/support/peer_network does for the C++
// tests). Made only inside a namespace of the test's own (tests/support/in-netns
// as root), never on the machine's network.
import { spawn, spawnSync } from 'node:child_process';
import { networkInterfaces } from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';

const IP = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip', '/bin/ip'].find((p) => spawnSync(p, ['-V']).status === 0) ?? 'ip';

function ip(...args) {
  const r = spawnSync(IP, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ip ${args.join(' ')}: ${r.stderr}`);
}

// Why a peer cannot be made here, or null.
export function peerMissing() {
  if (process.getuid?.() !== 0) return 'needs root for a second network namespace';
  const names = Object.keys(networkInterfaces());
  if (names.some((n) => n !== 'lo')) return 'not in a network namespace of its own (tests/support/in-netns)';
  return null;
}

export class Peer {
  constructor(hostAddr, peerAddr) {
    this.hostAddr = hostAddr;
    this.peerAddr = peerAddr;
    this.name = `kovi-peer-${process.pid}`;
    const hostIf = `kvh${process.pid}`, peerIf = `kvp${process.pid}`;
    ip('netns', 'add', this.name);
    this.made = true;
    ip('link', 'add', hostIf, 'type', 'veth', 'peer', 'name', peerIf);
    ip('link', 'set', peerIf, 'netns', this.name);
    ip('addr', 'add', `${hostAddr}/24`, 'dev', hostIf);
    ip('link', 'set', hostIf, 'up');
    ip('netns', 'exec', this.name, IP, 'addr', 'add', `${peerAddr}/24`, 'dev', peerIf);
    ip('netns', 'exec', this.name, IP, 'link', 'set', peerIf, 'up');
    ip('netns', 'exec', this.name, IP, 'link', 'set', 'lo', 'up');
    this.relays = [];
  }

  // The command prefix that runs a program on the peer.
  get wrap() { return [IP, 'netns', 'exec', this.name]; }

  // Makes the peer's loopback port `port` reachable from the test at
  // peerAddr:`port + 1`, for a browser's own socket that listens on loopback
  // only; returns that address. The opening request's Host is rewritten to
  // the loopback one, which such a socket insists on.
  async relay(port) {
    const code = `const net = require('node:net');
      net.createServer((a) => {
        const b = net.connect(${port}, '127.0.0.1');
        a.on('error', () => b.destroy()); b.on('error', () => a.destroy());
        let head = Buffer.alloc(0);
        const first = (d) => {
          head = Buffer.concat([head, d]);
          const end = head.indexOf('\\r\\n\\r\\n');
          if (end < 0) return;
          a.off('data', first);
          const text = head.subarray(0, end).toString('latin1').replace(/^Host:.*$/mi, 'Host: 127.0.0.1:${port}');
          b.write(Buffer.concat([Buffer.from(text, 'latin1'), head.subarray(end)]));
          a.pipe(b);
        };
        a.on('data', first);
        b.pipe(a);
      }).listen(${port + 1}, '${this.peerAddr}', () => console.log('ready'));`;
    const child = spawn(this.wrap[0], [...this.wrap.slice(1), process.execPath, '-e', code], { detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    this.relays.push(child);
    process.on('exit', () => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } });
    for (let i = 0; !out.includes('ready'); i++) {
      if (i > 200 || child.exitCode !== null) throw new Error('the relay on the peer did not start');
      await sleep(25);
    }
    return `${this.peerAddr}:${port + 1}`;
  }

  close() {
    for (const c of this.relays) { try { process.kill(-c.pid, 'SIGKILL'); } catch { /* gone */ } }
    // The veth pair goes with the peer's namespace.
    if (this.made) spawnSync(IP, ['netns', 'delete', this.name]);
  }
}
