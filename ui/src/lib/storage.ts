// The one way into the page's local storage. A value that cannot be read
// counts as absent; a write that fails for lack of room drops the cached
// query results ("swr:" entries) and tries once more; no failure escapes.
// A failed write leaves the earlier value under its key.

export const CACHE_PREFIX = "swr:";

function store(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" || localStorage === null ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function get(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// The parsed value, or undefined when absent or unreadable.
export function getJSON<T = unknown>(key: string): T | undefined {
  const text = get(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as T;
  } catch {
    return undefined;
  }
}

function keys(target: Storage): string[] {
  const found: string[] = [];
  try {
    for (let i = 0; i < target.length; i++) {
      const key = target.key(i);
      if (key !== null) found.push(key);
    }
  } catch {
    // A storage that cannot be listed has nothing to evict.
  }
  return found;
}

// Removes every entry whose key begins with the prefix.
export function removeByPrefix(prefix: string): void {
  const target = store();
  if (!target) return;
  for (const key of keys(target)) if (key.startsWith(prefix)) remove(key);
}

// True when the value was stored. A cache entry that does not fit is not
// worth evicting the other cache entries for; its earlier result, shown at
// once on the next visit, beats loading from nothing.
export function set(key: string, value: string): boolean {
  const target = store();
  if (!target) return false;
  try {
    target.setItem(key, value);
    return true;
  } catch {
    if (key.startsWith(CACHE_PREFIX)) return false;
  }
  removeByPrefix(CACHE_PREFIX);
  try {
    target.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function setJSON(key: string, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return set(key, text);
}

export function remove(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // Nothing to do: the value stays, and is read as it was.
  }
}
