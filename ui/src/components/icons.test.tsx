import { render } from "@solidjs/testing-library";
import type { JSX } from "solid-js";
import { describe, expect, it } from "vitest";

import * as icons from "./icons";

describe("icons", () => {
  const cases: [string, () => JSX.Element, string[]][] = [
    ["home", icons.HomeIcon, ["path M3 10.5 12 3l9 7.5M5 9.5V21h5v-6h4v6h5V9.5"]],
    ["tracks", icons.TracksIcon, ["path M9 18V5l11-2v13", "circle 6 18 3", "circle 17 16 3"]],
    ["albums", icons.AlbumsIcon, ["circle 12 12 9", "circle 12 12 2.5"]],
    ["artists", icons.ArtistsIcon, ["circle 12 8 4", "path M4 21c1.5-4 5-6 8-6s6.5 2 8 6"]],
    ["favourites", icons.FavoritesIcon, ["path M12 20.5 4.5 13a5 5 0 0 1 7-7.1l.5.5.5-.5a5 5 0 0 1 7 7.1z"]],
    [
      "shuffle",
      icons.ShuffleIcon,
      [
        "path m18 14 4 4-4 4",
        "path m18 2 4 4-4 4",
        "path M2 18h1.973a4 4 0 0 0 3.3-1.7l5.454-8.6a4 4 0 0 1 3.3-1.7H22",
        "path M2 6h1.972a4 4 0 0 1 3.6 2.2",
        "path M22 18h-6.041a4 4 0 0 1-3.3-1.8l-.359-.45",
      ],
    ],
    [
      "repeat",
      () => icons.RepeatIcon({}),
      ["path M17 2l4 4-4 4", "path M3 11v-1a4 4 0 0 1 4-4h14", "path M7 22l-4-4 4-4", "path M21 13v1a4 4 0 0 1-4 4H3"],
    ],
  ];
  it.each(cases)("%s", (_name, Icon, shapes) => {
    const { container } = render(() => <Icon />);
    const svg = container.querySelector("svg")!;
    for (const [attribute, value] of [
      ["class", "icon"],
      ["width", "16"],
      ["height", "16"],
      ["viewBox", "0 0 24 24"],
      ["fill", "none"],
      ["stroke", "currentColor"],
      ["stroke-width", "2"],
      ["stroke-linecap", "round"],
      ["stroke-linejoin", "round"],
      ["aria-hidden", "true"],
    ])
      expect(svg.getAttribute(attribute)).toBe(value);
    const drawn = [...svg.children].map((shape) =>
      shape.tagName === "path"
        ? `path ${shape.getAttribute("d")}`
        : `circle ${shape.getAttribute("cx")} ${shape.getAttribute("cy")} ${shape.getAttribute("r")}`,
    );
    expect(drawn).toEqual(shapes);
  });

  it("repeat one carries the figure 1", () => {
    const { container } = render(() => <icons.RepeatIcon one />);
    const text = container.querySelector("text")!;
    expect(text.textContent).toBe("1");
    expect([
      text.getAttribute("x"),
      text.getAttribute("y"),
      text.getAttribute("text-anchor"),
      text.getAttribute("font-size"),
      text.getAttribute("font-weight"),
      text.getAttribute("fill"),
      text.getAttribute("stroke"),
    ]).toEqual(["12", "14.5", "middle", "9", "700", "currentColor", "none"]);
  });
});
