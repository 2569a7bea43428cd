// The suite's result as the lines both runs print: one per case, the problems of a failed
// case under it, the list of what differs between the stand-in and the host by design, and the
// count at the end.

import type { SuiteResult } from './suite.js';

export function reportLines(result: SuiteResult): string[] {
  const lines: string[] = [];
  for (const entry of result.cases) {
    const mark = entry.status === 'fail' ? 'FAIL   ' : entry.status === 'differs' ? 'differs' : 'pass   ';
    lines.push(`${mark} ${entry.name} [needs ${entry.needs}]`);
    if (entry.status === 'fail') {
      for (const step of entry.steps) {
        for (const problem of step.problems) lines.push(`          ${step.command} ${step.args}: ${problem}`);
      }
    }
  }
  const byNote = new Map<string, string[]>();
  for (const entry of result.cases)
    for (const note of entry.notes) byNote.set(note, [...(byNote.get(note) ?? []), entry.name]);
  if (byNote.size > 0) {
    lines.push('Where the stand-in differs from the host by design (cases marked "differs" are checked ' +
      `${result.peer === 'stand-in' ? 'here as far as the stand-in can' : 'in full in the host'}):`);
    for (const [note, names] of byNote) {
      lines.push(`  - ${note}`);
      for (const name of names) lines.push(`      in: ${name}`);
    }
  }
  lines.push(`${result.passed + result.differs} passed, ${result.failed} failed`);
  return lines;
}
