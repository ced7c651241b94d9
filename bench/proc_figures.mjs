// CPU and memory of a process tree read from /proc: the page benchmarks ask
// them of WebKitWebDriver's descendants, the program and its web view.

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const TICK = 100;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every process below `root`: its name, CPU seconds (user + system) and
// resident memory in MB.
function descendants(root) {
  const parent = new Map();
  const info = new Map();
  for (const name of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(join("/proc", name, "stat"), "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const rss = /VmRSS:\s+(\d+)/.exec(readFileSync(join("/proc", name, "status"), "utf8"));
      parent.set(Number(name), Number(fields[1]));
      info.set(Number(name), {
        name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
        cpu: (Number(fields[11]) + Number(fields[12])) / TICK,
        rssMb: rss ? Number(rss[1]) / 1024 : 0,
      });
    } catch {
      // Gone meanwhile.
    }
  }
  const below = [];
  for (const [pid, entry] of info) {
    for (let p = parent.get(pid); p; p = parent.get(p)) {
      if (p === root) {
        below.push(entry);
        break;
      }
    }
  }
  return below;
}

// CPU seconds of the tree, summed per process name into `byName`.
export function treeCpu(root, byName = {}) {
  let total = 0;
  for (const { name, cpu } of descendants(root)) {
    total += cpu;
    byName[name] = (byName[name] ?? 0) + cpu;
  }
  return total;
}

// Cores used over `seconds`, in all, printing the split per process name.
export async function cpuOver(root, seconds, label) {
  const before = {};
  const after = {};
  const start = treeCpu(root, before);
  await wait(seconds * 1000);
  const used = (treeCpu(root, after) - start) / seconds;
  const split = Object.entries(after)
    .map(([name, s]) => [name, +((s - (before[name] ?? 0)) / seconds).toFixed(3)])
    .filter(([, s]) => s > 0.005);
  console.log(`CPU split, ${label}:`, JSON.stringify(Object.fromEntries(split)));
  return used;
}

// Resident MB of the tree's processes called `name` (the web view's
// WebKitWebProcess), summed. The kernel keeps 15 characters of a name.
export function treeRssMb(root, name) {
  return descendants(root)
    .filter((entry) => entry.name === name.slice(0, 15))
    .reduce((sum, entry) => sum + entry.rssMb, 0);
}
