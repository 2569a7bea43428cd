// The typed client of the host's commands. The host's page API is
// `window.__CORVANTA__.invoke(name, args)`; this package adds the types the build derives from
// the host itself (src/generated/interface.ts), one function per command (generated too, in
// src/generated/commands.ts), turns byte arguments into the array the bridge reads, and gives
// every rejection one shape, HostError, whatever form the host used (src/invoke.ts).

export * from './generated/interface.js';
export * from './invoke.js';
export * from './generated/commands.js';
