export function closeCurrentWindow(): Promise<void> { return Promise.resolve(); }
