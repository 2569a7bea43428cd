// Compiles the contract suite, with the client and the stand-in it imports, into OUT (never
// into the source tree): OUT/contract/runner.html is the runner page, OUT/src the client.
//
//   node clients/web/contract/build.mjs OUT
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const packageDir = resolve(here, '..');

export function buildSuite(out) {
  const tsc = join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
  if (!existsSync(tsc))
    throw new Error(`no TypeScript compiler in ${packageDir}/node_modules: run npm ci there (scripts/setup does)`);
  rmSync(out, { recursive: true, force: true });
  execFileSync(process.execPath, [tsc, '-p', join(here, 'tsconfig.json'), '--outDir', out], { stdio: 'inherit' });
  mkdirSync(join(out, 'contract'), { recursive: true });
  for (const file of ['runner.html', 'printers.json']) copyFileSync(join(here, file), join(out, 'contract', file));
  return out;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (process.argv.length !== 3) {
    console.error('usage: node build.mjs OUT');
    process.exit(2);
  }
  try {
    buildSuite(resolve(process.argv[2]));
  } catch (error) {
    console.error(`build.mjs: ${error.message}`);
    process.exit(1);
  }
}
