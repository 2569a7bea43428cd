import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));
const tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');

// The consumer fixture imports the package by its own name, so this checks the built
// declarations in dist/ through package.json's exports, as a web application sees them.
it('a consumer compiles its correct calls and is refused every wrong one', () => {
  const run = spawnSync(process.execPath, [tsc, '--noEmit', '-p', join(here, 'types', 'tsconfig.json')], {
    encoding: 'utf8',
  });
  expect(run.stdout + run.stderr).toBe('');
  expect(run.status).toBe(0);
}, 60_000);
