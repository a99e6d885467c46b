// Bundles the page's script, web/src/main.js and the modules it imports
// (with what they import from web/node_modules), into web/page.bundle.js,
// which is checked in: building the program needs no Node, and the build
// puts the bundle inline in place of <script src="page.js"></script>
// (cmake/inline_scripts.cmake), so the page stays one document that loads
// nothing; the program hashes its inline blocks for the policy at start.
//   node web/build.mjs            rewrites the bundle
//   node web/build.mjs --check    fails when the checked-in bundle is stale
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const check = process.argv[2] === '--check';

const html = readFileSync(join(here, 'index.html'), 'utf8');
const marker = /<script src="([a-z0-9_-]+)\.js"><\/script>/g;
const names = [...html.matchAll(marker)].map((m) => m[1]);
if (names.length !== 1 || names[0] !== 'page') {
  console.error('web/index.html: one <script src="page.js"></script> and no other script tag is expected');
  process.exit(1);
}

function bundle() {
  const r = buildSync({
    entryPoints: [join(here, 'src', 'main.js')],
    bundle: true,
    format: 'iife',
    globalName: 'koviPage',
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
      console.error(`the page's bundle holds "${bad}"`);
      process.exit(1);
    }
  }
  return js;
}

const file = join(here, 'page.bundle.js');
const js = bundle() + '\n';
if (!check) {
  writeFileSync(file, js);
} else if (!existsSync(file) || readFileSync(file, 'utf8') !== js) {
  console.error('web/page.bundle.js is not what web/src/ builds: run node web/build.mjs');
  process.exit(1);
}
