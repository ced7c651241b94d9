import { fireEvent, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { describe, expect, it } from "vitest";

import Cover from "./Cover";
import Thumb from "./Thumb";

describe("Thumb", () => {
  const cases: {
    name: string;
    id: string | null;
    size?: number;
    extra?: string;
    html: { tag: string; class: string; src?: string };
  }[] = [
    { name: "a cover", id: "al-1", html: { tag: "IMG", class: "thumb", src: "art://localhost/al-1?size=64" } },
    {
      name: "a size and classes",
      id: "al-1",
      size: 96,
      extra: "pb-thumb",
      html: { tag: "IMG", class: "thumb pb-thumb", src: "art://localhost/al-1?size=96" },
    },
    { name: "no id", id: "", extra: "x", html: { tag: "DIV", class: "thumb thumb-placeholder x" } },
    { name: "null id", id: null, html: { tag: "DIV", class: "thumb thumb-placeholder" } },
  ];
  it.each(cases)("$name", (c) => {
    const { container } = render(() => <Thumb id={c.id} size={c.size} class={c.extra} />);
    const element = container.firstElementChild as HTMLElement;
    expect(element.tagName).toBe(c.html.tag);
    expect(element.className).toBe(c.html.class);
    if (c.html.src) {
      expect(element.getAttribute("src")).toBe(c.html.src);
      expect(element.getAttribute("alt")).toBe("");
      expect(element.getAttribute("loading")).toBe("lazy");
    } else expect(element.textContent).toBe("♪");
  });

  it("after a failed image, a new id tries the new image", () => {
    const [id, setId] = createSignal("a");
    const { container } = render(() => <Thumb id={id()} />);
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector(".thumb-placeholder")).not.toBeNull();
    setId("b");
    expect(container.querySelector("img")!.getAttribute("src")).toBe("art://localhost/b?size=64");
  });

  it("a late failure of the image asked for before is ignored", () => {
    const [id, setId] = createSignal("a");
    const { container } = render(() => <Thumb id={id()} />);
    const image = container.querySelector("img")!;
    setId("b");
    // The error event of the earlier address arrives after the change.
    image.setAttribute("src", "art://localhost/a?size=64");
    fireEvent.error(image);
    expect(container.querySelector(".thumb-placeholder")).toBeNull();
  });
});

describe("Cover", () => {
  it("a cover at the default size with its alternative text", () => {
    const { container } = render(() => <Cover id="al-1" alt="Blue Train" />);
    const image = container.querySelector("img")!;
    expect(image.className).toBe("cover");
    expect(image.getAttribute("src")).toBe("art://localhost/al-1?size=300");
    expect(image.getAttribute("alt")).toBe("Blue Train");
  });

  it("no id and a failed image both give the fallback", () => {
    const { container } = render(() => <Cover id="" alt="x" />);
    expect(container.firstElementChild!.className).toBe("cover-placeholder cover-fallback");
    const [id, setId] = createSignal("a");
    const second = render(() => <Cover id={id()} alt="x" />);
    fireEvent.error(second.container.querySelector("img")!);
    expect(second.container.textContent).toBe("♪");
    setId("b");
    expect(second.container.querySelector("img")).not.toBeNull();
  });
});
