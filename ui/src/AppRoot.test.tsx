import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import AppRoot from "./AppRoot";
import { installHost, installStorage } from "./test-host";
import { testSong } from "./test-song";

afterEach(() => vi.unstubAllGlobals());

const album = {
  id: "al1",
  name: "Blue <b>Train</b>",
  artist: "J",
  coverArt: null,
  songCount: 1,
  duration: 100,
  year: null,
};
const song = testSong("s1", {
  title: "Moment's Notice",
  artist: "J",
  album: "Blue",
  albumId: "al1",
  duration: 100,
  track: 1,
  starred: null,
  userRating: null,
});

function host(saved: boolean) {
  installStorage(saved ? { "lumisong.login": JSON.stringify({ server: "http://s", username: "u" }) } : {});
  return installHost(({ cmd }) => {
    switch (cmd) {
      case "credential_load":
        return { ok: "pw" };
      case "nd_get_albums":
        return { ok: [album] };
      case "nd_get_album":
        return { ok: { ...album, song: [song] } };
      case "nd_get_playlists":
        return { ok: [] };
      case "player_status":
        return { ok: { positionSecs: 0, paused: false, ended: 0, active: true, advanced: 0, plays: 0 } };
      case "plugin:app|sign_in_hint":
        return { ok: null };
      default:
        return { ok: null };
    }
  });
}

describe("AppRoot", () => {
  it("without a saved login: the title bar over the login screen", async () => {
    host(false);
    const { container } = render(() => <AppRoot />);
    await waitFor(() => expect(container.querySelector(".login-wrap")).not.toBeNull());
    expect(container.querySelector(".frame > .titlebar")).not.toBeNull();
    expect(container.querySelector(".boot")).toBeNull();
  });

  it("with a saved login: the application, search box, and a song started from an album", async () => {
    const calls = host(true);
    const { container } = render(() => <AppRoot />);
    await waitFor(() => expect(container.querySelector(".app")).not.toBeNull());
    for (const selector of [
      ".app > .sidebar",
      ".app > .content-col > .topsearch > .search-input",
      ".content-col > .content",
      ".app > .player-bar",
    ])
      expect(container.querySelector(selector), selector).not.toBeNull();
    const search = container.querySelector<HTMLInputElement>(".search-input")!;
    expect(search.placeholder).toBe("Search songs, albums, artists…");
    fireEvent.input(search, { target: { value: "x" } });
    expect(container.querySelector(".search-clear")!.textContent!.trim()).toBe("✕");
    fireEvent.click(container.querySelector(".search-clear")!);
    expect(container.querySelector(".search-clear")).toBeNull();
    // Outside text is shown as text.
    // The home view's three rows may show the same album.
    const [card] = await screen.findAllByText("Blue <b>Train</b>");
    expect(card.querySelector("b")).toBeNull();
    fireEvent.click(card.closest("button")!);
    fireEvent.click(await screen.findByText("Moment's Notice"));
    await waitFor(() =>
      expect(calls.some((call) => call.cmd === "player_play" && call.args.songId === "s1")).toBe(true),
    );
    await waitFor(() => expect(container.querySelector(".app-queue-open")).not.toBeNull());
    await waitFor(() =>
      expect(
        calls.some(
          (call) => call.cmd === "plugin:window|set_title" && call.args.title === "Moment's Notice – J · Lumisong",
        ),
      ).toBe(true),
    );
  });
});
