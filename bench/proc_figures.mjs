// CPU and memory of processes read from /proc, for the page benchmarks: the
// program and its web view below WebKitWebDriver, the reference windows, mpv
// and the sound server.

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const TICK = 100;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every process: its parent, name and CPU seconds (user + system).
export function processes() {
  const out = new Map();
  for (const name of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(join("/proc", name, "stat"), "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      out.set(Number(name), {
        parent: Number(fields[1]),
        name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
        cpu: (Number(fields[11]) + Number(fields[12])) / TICK,
      });
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

// CPU seconds run so far by each live thread of `pids`, keyed "pid/tid", with
// the process's name: the scheduler's own count in nanoseconds. (A process's
// total in /proc/<pid>/stat is in 10 ms steps, as coarse as the whole of a
// quiet process's use over a few seconds.)
export function threadTimes(pids) {
  const out = new Map();
  for (const pid of pids) {
    let name;
    let tids;
    try {
      name = readFileSync(join("/proc", String(pid), "comm"), "utf8").trim();
      tids = readdirSync(join("/proc", String(pid), "task"));
    } catch {
      continue; // gone meanwhile
    }
    for (const tid of tids) {
      try {
        const ns = Number(readFileSync(join("/proc", String(pid), "task", tid, "schedstat"), "utf8").split(" ")[0]);
        out.set(`${pid}/${tid}`, { pid, name, cpu: ns / 1e9 });
      } catch {
        // Ended meanwhile.
      }
    }
  }
  return out;
}

// CPU seconds that the processes `pids()` names ran over `ms`, per process,
// read every `every` ms: a thread that ends meanwhile loses at most its last
// step, one that starts counts from its start, and a process that starts
// meanwhile (a web view's helper) counts once `pids()` names it.
export async function runtimeOver(pids, ms, every = 250) {
  const first = new Map();
  const last = new Map();
  const born = new Set();
  const take = (start) => {
    for (const [key, value] of threadTimes(pids())) {
      if (!first.has(key)) {
        first.set(key, start ? value.cpu : 0);
        if (!start) born.add(key);
      }
      last.set(key, value);
    }
  };
  take(true);
  const end = Date.now() + ms;
  for (let now = Date.now(); now < end; now = Date.now()) {
    await wait(Math.min(every, end - now));
    take(false);
  }
  const used = new Map();
  for (const [key, value] of last) used.set(value.pid, (used.get(value.pid) ?? 0) + value.cpu - first.get(key));
  return { used, born: born.size };
}

// The descendants of `root` (not itself).
export function descendants(root, all = processes()) {
  const pids = [];
  for (const [pid] of all) {
    for (let p = all.get(pid)?.parent; p > 1; p = all.get(p)?.parent ?? 0) {
      if (p === root) {
        pids.push(pid);
        break;
      }
    }
  }
  return pids;
}

// The PulseAudio server the benchmarks play into, when it is ours.
export function soundServer() {
  const runtime = process.env.XDG_RUNTIME_DIR;
  const file = runtime && join(runtime, "pulse", "pid");
  return file && existsSync(file) ? [Number(readFileSync(file, "utf8").trim())] : [];
}

// CPU seconds used so far by `pids`, in all.
export function cpuOf(pids) {
  const all = processes();
  return pids.reduce((sum, pid) => sum + (all.get(pid)?.cpu ?? 0), 0);
}

// MiB of PSS, RSS and unique (private) pages summed over `root` and its
// descendants.
export function memoryOf(root) {
  const total = { pss: 0, rss: 0, uss: 0 };
  for (const pid of [root, ...descendants(root)]) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0) / 1024;
      total.pss += field("Pss");
      total.rss += field("Rss");
      total.uss += field("Private_Clean") + field("Private_Dirty");
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

// CPU seconds of the tree below `root`, summed per process name into `byName`.
function treeCpu(root, byName = {}) {
  const all = processes();
  let total = 0;
  for (const pid of descendants(root, all)) {
    const { name, cpu } = all.get(pid);
    total += cpu;
    byName[name] = (byName[name] ?? 0) + cpu;
  }
  return total;
}

// Cores used over `seconds` by the tree below `root`, in all, printing the
// split per process name.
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
  const all = processes();
  let total = 0;
  for (const pid of descendants(root, all)) {
    if (all.get(pid).name !== name.slice(0, 15)) continue;
    try {
      const rss = /VmRSS:\s+(\d+)/.exec(readFileSync(join("/proc", String(pid), "status"), "utf8"));
      total += rss ? Number(rss[1]) / 1024 : 0;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}
