// A second device on loopback: 127.0.0.1:`port` forwarded to the program
// from another loopback address, so that the program sees another phone.
import { createServer, connect } from 'node:net';
import { PORT } from './harness.mjs';

export async function otherDevice(port, from = '127.0.0.2') {
  const sockets = new Set();
  const server = createServer((client) => {
    const upstream = connect({ port: PORT, host: '127.0.0.1', localAddress: from });
    for (const s of [client, upstream]) { sockets.add(s); s.on('close', () => sockets.delete(s)); s.on('error', () => {}); }
    client.pipe(upstream);
    upstream.pipe(client);
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${port}`,
    async close() { for (const s of sockets) s.destroy(); await new Promise((r) => server.close(r)); },
  };
}
