// A canvas context for tests: records every call with the drawing state at
// that moment, so pictures are checked as shapes and colours.

export type Op = { op: string; args: unknown[]; state: Record<string, unknown> };
export type Gradient = { args: number[]; stops: [number, string][] };

export function recordingContext() {
  const ops: Op[] = [];
  const state: Record<string, unknown> = {};
  const gradients: Gradient[] = [];
  const methods: Record<string, (...args: unknown[]) => unknown> = {
    createLinearGradient: (...args) => {
      const gradient: Gradient & { addColorStop(offset: number, colour: string): void } = {
        args: args as number[],
        stops: [],
        addColorStop(offset, colour) {
          gradient.stops.push([offset, colour]);
        },
      };
      gradients.push(gradient);
      ops.push({ op: "createLinearGradient", args, state: { ...state } });
      return gradient;
    },
  };
  const ctx = new Proxy({} as Record<string | symbol, unknown>, {
    get(_, key) {
      if (typeof key !== "string") return undefined;
      if (key in state) return state[key];
      if (key in methods) return methods[key];
      return (...args: unknown[]) => void ops.push({ op: key, args, state: { ...state } });
    },
    set(_, key, value) {
      state[String(key)] = value;
      return true;
    },
    has: () => true,
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, ops, gradients };
}

// The paths as drawn: the points from each beginPath up to the stroke or
// fill that ends it, with the state at that moment.
export type Shape = {
  kind: "stroke" | "fill";
  points: [number, number][];
  calls: Op[];
  state: Record<string, unknown>;
};

export function shapes(ops: Op[]): Shape[] {
  const out: Shape[] = [];
  let calls: Op[] = [];
  for (const op of ops) {
    if (op.op === "beginPath") calls = [];
    else if (op.op === "stroke" || op.op === "fill") {
      const points = calls
        .filter((c) => c.op === "moveTo" || c.op === "lineTo")
        .map((c) => [c.args[0], c.args[1]] as [number, number]);
      out.push({ kind: op.op, points, calls, state: op.state });
    } else calls.push(op);
  }
  return out;
}
