// The host's script-message channel inside a jsdom window, for component
// tests: records each call and answers it with the envelope the real host
// sends. An answer may be a promise, so a test can hold a call open.

export type Call = { cmd: string; args: Record<string, unknown> };
export type Reply = { ok: unknown } | { error: string };

export function installDomHost(answer: (call: Call) => Reply | Promise<Reply> = () => ({ ok: null })) {
  const calls: Call[] = [];
  const postMessage = async (message: string) => {
    const call = JSON.parse(message) as Call;
    calls.push(call);
    const reply = await answer(call);
    return "error" in reply ? "0" + reply.error : "1" + JSON.stringify(reply.ok);
  };
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { lumisong: { postMessage } } };
  return calls;
}

export function held<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
