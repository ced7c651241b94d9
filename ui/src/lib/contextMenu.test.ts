import { afterEach, describe, expect, it, vi } from "vitest";

import { copySharedLink, shareFailureText } from "./contextMenu";

class FakeItem {
  constructor(public types: Record<string, Promise<Blob>>) {}
}

afterEach(() => vi.unstubAllGlobals());

describe("copySharedLink", () => {
  it("starts the write inside the click with the pending link (WebKit's way)", async () => {
    vi.stubGlobal("ClipboardItem", FakeItem);
    let item: FakeItem | undefined;
    let resolveLink!: (url: string) => void;
    const link = new Promise<string>((r) => (resolveLink = r));
    const writeText = vi.fn();
    const done = copySharedLink(link, {
      write: async (items) => {
        item = items[0] as unknown as FakeItem;
        await item.types["text/plain"];
      },
      writeText,
    });
    // Written before the link has arrived.
    expect(item).toBeDefined();
    resolveLink("http://s/share/1");
    await done;
    expect(await (await item!.types["text/plain"]).text()).toBe("http://s/share/1");
    expect(writeText).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: "no ClipboardItem: text once the link is known",
      item: false,
      write: "ok",
      text: "ok",
      host: "none",
      result: "text",
    },
    { name: "the pending write refused: text", item: true, write: "refuse", text: "ok", host: "none", result: "text" },
    { name: "both refused: the host", item: true, write: "refuse", text: "refuse", host: "ok", result: "host" },
    {
      name: "all refused: the page's refusal",
      item: true,
      write: "refuse",
      text: "refuse",
      host: "refuse",
      result: "NotAllowedError: denied",
    },
  ])("$name", async (c) => {
    if (c.item) vi.stubGlobal("ClipboardItem", FakeItem);
    const wrote: string[] = [];
    const refusal = Object.assign(new Error("denied"), { name: "NotAllowedError" });
    const clipboard = {
      write: async () => {
        if (c.write === "refuse") throw refusal;
      },
      writeText: async (text: string) => {
        if (c.text === "refuse") throw refusal;
        wrote.push(`text ${text}`);
      },
    };
    const host = async (text: string) => {
      if (c.host === "refuse") throw new Error("no host clipboard");
      wrote.push(`host ${text}`);
    };
    const outcome = await copySharedLink(Promise.resolve("L"), clipboard, c.host === "none" ? undefined : host).then(
      () => wrote.join(),
      (error: Error) => `${error.name}: ${error.message}`,
    );
    expect(outcome).toBe(c.result === "text" ? "text L" : c.result === "host" ? "host L" : c.result);
  });

  it("a failed share is reported with the command's own text", async () => {
    vi.stubGlobal("ClipboardItem", FakeItem);
    const error = await copySharedLink(Promise.reject("no share returned"), { write: async () => {} }).catch((e) => e);
    expect(shareFailureText(error)).toBe("Sharing is disabled on this Navidrome server");
  });
});
