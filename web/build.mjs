// Bundles each <script src="NAME.js"></script> of web/index.html, with
// what it imports from web/node_modules, into web/NAME.bundle.js, which is
// checked in: building the program needs no Node, and the build puts each
// bundle inline in place of its tag (cmake/inline_scripts.cmake), so the page
// stays one document that loads nothing; the program hashes its inline
// blocks for the policy at start.
//   node web/build.mjs            rewrites the bundles
//   node web/build.mjs --check    fails when a checked-in bundle is stale
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const check = process.argv[2] === '--check';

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

let stale = 0;
for (const name of names) {
  const file = join(here, name + '.bundle.js');
  const js = bundle(name) + '\n';
  if (!check) {
    writeFileSync(file, js);
  } else if (!existsSync(file) || readFileSync(file, 'utf8') !== js) {
    console.error(`web/${name}.bundle.js is not what web/${name}.js builds: run node web/build.mjs`);
    stale++;
  }
}
process.exit(stale ? 1 : 0);
