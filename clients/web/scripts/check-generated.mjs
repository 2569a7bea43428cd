#!/usr/bin/env node
// Fails when what is committed in clients/web no longer follows from the host's interface
// description: interface.json itself, the generated module, REFERENCE.md, or the built dist/
// (which pages import directly, so a stale build would ship stale types and code).
//
//   node scripts/check-generated.mjs [INTERFACE_JSON]
//
// INTERFACE_JSON defaults to the committed interface.json; CI passes the one the build just
// wrote. Everything is regenerated and rebuilt in a temporary folder, never in place.

import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import { generateInto } from './generate.mjs';

const packageDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const committedDescription = join(packageDir, 'interface.json');

function filesUnder(root) {
  if (!existsSync(root)) return [];
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir).sort()) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) walk(path);
      else found.push(relative(root, path).split(sep).join('/'));
    }
  };
  walk(root);
  return found;
}

// Names each file that differs, is missing from the commit, or is committed but no longer made.
function compareTrees(expectedRoot, committedRoot, label) {
  const expected = filesUnder(expectedRoot);
  const committed = filesUnder(committedRoot);
  const differing = [];
  for (const name of expected) {
    const committedPath = join(committedRoot, name);
    if (!existsSync(committedPath)) differing.push(`${label}/${name} (not committed)`);
    else if (!readFileSync(committedPath).equals(readFileSync(join(expectedRoot, name))))
      differing.push(`${label}/${name}`);
  }
  for (const name of committed)
    if (!expected.includes(name)) differing.push(`${label}/${name} (committed, but no longer made)`);
  return differing;
}

function main() {
  const input = resolve(process.argv[2] ?? committedDescription);
  if (!existsSync(input)) {
    console.error(
      `check-generated: the interface description ${input} does not exist; ` +
        'build the interface_description target first (cmake --build --preset <preset>)',
    );
    return 1;
  }

  const work = mkdtempSync(join(tmpdir(), 'host-client-check-'));
  try {
    const differing = [];
    if (!existsSync(committedDescription)) differing.push('interface.json (not committed)');
    else if (input !== committedDescription && !readFileSync(input).equals(readFileSync(committedDescription)))
      differing.push('interface.json');

    const generated = join(work, 'generated');
    try {
      generateInto(input, generated);
    } catch (error) {
      console.error(`check-generated: ${error.message}`);
      return 1;
    }
    differing.push(...compareTrees(join(generated, 'src/generated'), join(packageDir, 'src/generated'), 'src/generated'));
    if (!readFileSync(join(generated, 'REFERENCE.md')).equals(readFileSync(join(packageDir, 'REFERENCE.md'))))
      differing.push('REFERENCE.md');

    // The build as `npm run build` makes it, from the hand-written sources and the fresh module.
    const build = join(work, 'build');
    cpSync(join(packageDir, 'src'), join(build, 'src'), { recursive: true });
    // NodeNext emits ES modules only beside a package.json that says "type": "module".
    cpSync(join(packageDir, 'package.json'), join(build, 'package.json'));
    cpSync(join(generated, 'src/generated'), join(build, 'src/generated'), { recursive: true });
    writeFileSync(
      join(build, 'tsconfig.json'),
      JSON.stringify({
        extends: join(packageDir, 'tsconfig.json'),
        compilerOptions: { outDir: 'dist', rootDir: 'src', typeRoots: [join(packageDir, 'node_modules/@types')] },
        include: ['src'],
      }),
    );
    let tsc;
    try {
      tsc = createRequire(join(packageDir, 'package.json')).resolve('typescript/bin/tsc');
    } catch {
      console.error('check-generated: TypeScript is not installed; run `npm ci` in clients/web (scripts/setup does)');
      return 1;
    }
    const run = spawnSync(process.execPath, [tsc, '-p', join(build, 'tsconfig.json')], { encoding: 'utf8' });
    if (run.status !== 0) {
      console.error(`check-generated: tsc failed on the regenerated sources:\n${run.stdout}${run.stderr}`);
      return 1;
    }
    differing.push(...compareTrees(join(build, 'dist'), join(packageDir, 'dist'), 'dist'));

    if (differing.length > 0) {
      console.error(`check-generated: these files differ from what ${input} makes:`);
      for (const name of differing) console.error(`  ${name}`);
      console.error('regenerate: copy the build\'s interface.json to clients/web, then `npm run generate && npm run build`');
      return 1;
    }
    console.log('check-generated: interface.json, src/generated, REFERENCE.md and dist/ are up to date');
    return 0;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

process.exitCode = main();
