export * from './api';
export * from './status';
export * from './packPanel';
export * from './modelManager';
export * from './indicator';
