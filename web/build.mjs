// Builds the page the program serves: web/index.html with each
// <script src="NAME.js"></script> of a file beside it replaced by that file,
// bundled with what it imports from node_modules into one inline script.
// The page stays one document that loads nothing; the program hashes its
// inline blocks for the policy at start.
//   node web/build.mjs <out.html>
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('usage: node web/build.mjs <out.html>');
  process.exit(2);
}

const html = readFileSync(join(here, 'index.html'), 'utf8');
const marker = /<script src="([a-z0-9_-]+)\.js"><\/script>/g;
const names = [...html.matchAll(marker)].map((m) => m[1]);
if (!names.includes('secure')) {
  console.error('web/index.html: <script src="secure.js"></script> is missing');
  process.exit(1);
}

function bundle(name) {
  const r = buildSync({
    entryPoints: [join(here, name + '.js')],
    bundle: true,
    format: 'iife',
    globalName: 'kovi' + name[0].toUpperCase() + name.slice(1),
    minify: true,
    target: 'es2020',
    charset: 'utf8',
    legalComments: 'none',
    write: false,
  });
  const js = r.outputFiles[0].text.trimEnd();
  // The served page is searched for these as its markup; inside a script
  // they would end it early or hide the rest.
  for (const bad of ['<script', '</script', '<style', '<!--']) {
    if (js.toLowerCase().includes(bad)) {
      console.error(`${name}.js: the bundle holds "${bad}"`);
      process.exit(1);
    }
  }
  return js;
}

const page = html.replace(marker, (_, name) => '<script>' + bundle(name) + '</script>');
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, page);
