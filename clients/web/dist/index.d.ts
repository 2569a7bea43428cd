export * from './generated/interface.js';
export * from './invoke.js';
export * from './generated/commands.js';
