import { describe, expect, it } from "vitest";

// The store's modules as their sources import one another, types included.
const sources = import.meta.glob(["./*.ts", "!./*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const name = (path: string) => path.replace(/^\.\//, "").replace(/\.ts$/, "");

function importsOf(source: string): string[] {
  return [...source.matchAll(/from\s+"\.\/([\w.]+)"/g)].map((match) => match[1]);
}

// Every circle of imports, each once, as the modules along it from its smallest name.
function circles(graph: Map<string, string[]>): string[][] {
  const found = new Set<string>();
  const walk = (path: string[]) => {
    for (const next of graph.get(path[path.length - 1]) ?? []) {
      if (next === path[0]) found.add(JSON.stringify(path));
      else if (!path.includes(next) && next > path[0]) walk([...path, next]);
    }
  };
  for (const start of graph.keys()) walk([start]);
  return [...found].map((text) => JSON.parse(text) as string[]);
}

describe("the store's modules", () => {
  it("import one another without a circle", () => {
    const graph = new Map(Object.entries(sources).map(([path, source]) => [name(path), importsOf(source)]));
    expect(graph.get("controller")).toContain("starts");
    expect(circles(graph)).toEqual([]);
  });
});
