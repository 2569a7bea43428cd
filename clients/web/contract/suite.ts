// Runs the contract's cases one after another through the typed client and judges each step
// twice: against the case's exact expectation, and against the host's interface description.

import { hostInterface, invoke, isHostError } from '../src/index.js';
import { cases as allCases, type Case, type Expectation, type Peer, type Step } from './cases.js';
import { interfaceProblems, type InterfaceDescription, type Outcome } from './interface.js';

export type Status = 'pass' | 'fail' | 'differs';

export interface StepResult {
  command: string;
  args: string;
  expected: string;
  got: string;
  problems: string[];
}

export interface CaseResult {
  name: string;
  service: string;
  needs: string;
  // pass: the peer answered as the host must; differs: as far as the stand-in can, by design
  // (`notes` say where and why); fail: `problems` of its steps say how.
  status: Status;
  notes: string[];
  steps: StepResult[];
}

export interface SuiteResult {
  peer: Peer['kind'];
  passed: number;
  failed: number;
  differs: number;
  cases: CaseResult[];
}

const description: InterfaceDescription = hostInterface as unknown as InterfaceDescription;

// The calls of the table are data: names the host may not have and arguments of the wrong
// form are the point of some of them, so they go through the client's invoke untyped.
const untypedInvoke = invoke as unknown as (name: string, args?: unknown) => Promise<unknown>;

export async function call(command: string, args: unknown): Promise<Outcome> {
  try {
    return { ok: true, value: await untypedInvoke(command, args) };
  } catch (error) {
    if (isHostError(error))
      return { ok: false, kind: error.kind, code: error.code, message: error.message, raw: error.raw };
    return { ok: false, kind: 'thrown', message: String(error), raw: error };
  }
}

// Long arrays and texts (a ticket of 65537 bytes, an export of 5 MB) shown by their size.
export function summary(value: unknown): string {
  const text = JSON.stringify(value, (_key, item: unknown) => {
    if (Array.isArray(item) && item.length > 12)
      return `<${item.length} items: ${JSON.stringify(item.slice(0, 4)).slice(1, -1)}, ...>`;
    if (typeof item === 'string' && item.length > 160) return `${item.slice(0, 40)}... <${item.length} characters>`;
    return item;
  });
  return text === undefined ? 'nothing' : text;
}

function outcomeText(outcome: Outcome): string {
  if (outcome.ok) return `answer ${summary(outcome.value)}`;
  if (outcome.kind === 'thrown') return `thrown ${outcome.message}`;
  return `${outcome.kind} error ${summary(outcome.raw)}`;
}

function expectationText(expectation: Expectation): string {
  if ('answer' in expectation) return `answer ${summary(expectation.answer)}`;
  if ('error' in expectation) return `command error ${summary(expectation.error)}`;
  if ('text' in expectation) return `text error ${summary(expectation.text)}`;
  if ('bridge' in expectation) return `bridge error ${summary(expectation.bridge)}`;
  return `answer with ${expectation.answerWhere}`;
}

// Equal as JSON is, with the members of every object in the same order.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, index) => sameJson(item, other[index]));
  }
  const aKeys = Object.keys(a);
  const bKeys = Object.keys(b);
  return aKeys.length === bKeys.length && aKeys.every((key, index) => key === bKeys[index] &&
    sameJson((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

export function expectationProblems(expectation: Expectation, outcome: Outcome): string[] {
  const wanted = expectationText(expectation);
  const got = outcomeText(outcome);
  if ('answer' in expectation || 'answerWhere' in expectation) {
    if (!outcome.ok) return [`expected an ${wanted}, got ${got}`];
    if ('answer' in expectation)
      return sameJson(outcome.value, expectation.answer) ? [] : [`expected ${wanted}, got ${got}`];
    return expectation.check(outcome.value).map((problem) => `${problem} (got ${got})`);
  }
  if (outcome.ok) return [`expected a ${wanted}, got ${got}`];
  if ('error' in expectation) {
    if (outcome.kind !== 'command' || !sameJson(outcome.raw, expectation.error))
      return [`expected a ${wanted}, got ${got}`];
    return [];
  }
  const [kind, text] = 'text' in expectation ? ['text', expectation.text] : ['bridge', expectation.bridge];
  if (outcome.kind !== kind || outcome.raw !== text || outcome.message !== text)
    return [`expected a ${wanted}, got ${got}`];
  return [];
}

function resolve<T>(value: T | ((peer: Peer) => T), peer: Peer): T {
  return typeof value === 'function' ? (value as (peer: Peer) => T)(peer) : value;
}

async function runStep(step: Step, peer: Peer): Promise<{ result: StepResult; differs?: string }> {
  const args = resolve(step.args, peer);
  const byStandIn = peer.kind === 'stand-in' && step.standIn !== undefined;
  const expectation = byStandIn ? resolve(step.standIn!.expect, peer) : resolve(step.expect, peer);
  const outcome = await call(step.command, args);
  const problems = [...expectationProblems(expectation, outcome), ...interfaceProblems(description, step.command, outcome)];
  return {
    result: { command: step.command, args: summary(args), expected: expectationText(expectation), got: outcomeText(outcome), problems },
    ...(byStandIn ? { differs: step.standIn!.why } : {}),
  };
}

export async function runCase(entry: Case, peer: Peer): Promise<CaseResult> {
  const steps: StepResult[] = [];
  const notes = new Set<string>();
  for (const step of entry.steps) {
    let outcome;
    try {
      outcome = await runStep(step, peer);
    } catch (error) {
      outcome = { result: { command: step.command, args: '', expected: '', got: '', problems: [`the step itself failed: ${String(error)}`] } };
    }
    steps.push(outcome.result);
    if (outcome.differs) notes.add(outcome.differs);
  }
  // Every step that differs by design has a note in both runs, so each run shows the list.
  for (const step of entry.steps) if (step.standIn) notes.add(step.standIn.why);
  if (entry.note) notes.add(entry.note);
  const failed = steps.some((step) => step.problems.length > 0);
  const status: Status = failed ? 'fail' : peer.kind === 'stand-in' && entry.steps.some((s) => s.standIn) ? 'differs' : 'pass';
  return { name: entry.name, service: entry.service, needs: resolve(entry.needs, peer), status, notes: [...notes], steps };
}

export async function runSuite(peer: Peer, onCase?: (result: CaseResult) => void, only?: (entry: Case) => boolean): Promise<SuiteResult> {
  const results: CaseResult[] = [];
  for (const entry of allCases) {
    if (only && !only(entry)) continue;
    const result = await runCase(entry, peer);
    results.push(result);
    onCase?.(result);
  }
  return {
    peer: peer.kind,
    passed: results.filter((r) => r.status === 'pass').length,
    failed: results.filter((r) => r.status === 'fail').length,
    differs: results.filter((r) => r.status === 'differs').length,
    cases: results,
  };
}
