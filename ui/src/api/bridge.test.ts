import { afterEach, describe, expect, it, vi } from "vitest";

import * as bridge from "./bridge";
import { installHost, installStorage } from "../test-host";

afterEach(() => vi.unstubAllGlobals());

describe("argument objects", () => {
  const cases: { name: string; call: () => Promise<unknown>; cmd: string; args: Record<string, unknown> }[] = [
    {
      name: "login",
      call: () => bridge.ndLogin("http://s", "u", "p"),
      cmd: "nd_login",
      args: { server: "http://s", username: "u", password: "p" },
    },
    {
      name: "albums defaults",
      call: () => bridge.ndGetAlbums(),
      cmd: "nd_get_albums",
      args: { listType: "alphabeticalByName", offset: 0, size: 100 },
    },
    { name: "songs defaults", call: () => bridge.ndGetSongs(), cmd: "nd_get_songs", args: { offset: 0, size: 200 } },
    {
      name: "genre defaults",
      call: () => bridge.ndGetSongsByGenre("Rock"),
      cmd: "nd_get_songs_by_genre",
      args: { genre: "Rock", offset: 0, size: 300 },
    },
    {
      name: "search default count",
      call: () => bridge.ndSearch("q"),
      cmd: "nd_search",
      args: { query: "q", count: 20 },
    },
    { name: "artists scope only", call: () => bridge.ndGetArtists(), cmd: "nd_get_artists", args: {} },
    {
      name: "top songs",
      call: () => bridge.ndGetTopSongs("Nina"),
      cmd: "nd_get_top_songs",
      args: { artist: "Nina", count: 20 },
    },
    {
      name: "cover url default size",
      call: () => bridge.ndCoverUrl("c1"),
      cmd: "nd_cover_url",
      args: { id: "c1", size: 300 },
    },
    {
      name: "play with only an id",
      call: () => bridge.playerPlay("s1"),
      cmd: "player_play",
      args: { songId: "s1", fade: false },
    },
    {
      name: "play paused at",
      call: () => bridge.playerPlay("s1", true, 12.5),
      cmd: "player_play",
      args: { songId: "s1", fade: true, startPausedAt: 12.5 },
    },
    {
      name: "update playlist without optionals",
      call: () => bridge.ndUpdatePlaylist("p1"),
      cmd: "nd_update_playlist",
      args: { playlistId: "p1" },
    },
    {
      name: "update playlist public",
      call: () => bridge.ndUpdatePlaylist("p1", undefined, false),
      cmd: "nd_update_playlist",
      args: { playlistId: "p1", public: false },
    },
    {
      name: "lyrics of a bare song",
      call: () => bridge.ndGetLyrics({ id: "s1", title: "T" }),
      cmd: "nd_get_lyrics",
      args: { songId: "s1", artist: "", title: "T", album: "", duration: null },
    },
    {
      name: "spectrum default bands",
      call: () => bridge.vizSpectrum(),
      cmd: "viz_spectrum",
      args: { bands: 72, format: "f32le" },
    },
    {
      name: "credential load",
      call: () => bridge.credentialLoad("http://s", "u"),
      cmd: "credential_load",
      args: { server: "http://s", username: "u" },
    },
    { name: "no arguments", call: () => bridge.playerStatus(), cmd: "player_status", args: {} },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      installStorage();
      const calls = installHost(({ cmd }) => ({ ok: cmd.startsWith("viz_") ? [] : null }));
      await c.call();
      expect(calls).toEqual([{ cmd: c.cmd, args: c.args }]);
    });
  }
});

describe("results", () => {
  it("a failed command rejects with its text, unchanged", async () => {
    installHost(() => ({ error: "server error: Wrong username or password" }));
    await expect(bridge.ndLogin("s", "u", "p")).rejects.toBe("server error: Wrong username or password");
  });

  it("visualiser arrays become 32-bit floats", async () => {
    installHost(() => ({ ok: btoa(String.fromCharCode(...new Uint8Array(new Float32Array([0.5, -1]).buffer))) }));
    const samples = await bridge.vizSamples();
    expect(samples).toBeInstanceOf(Float32Array);
    expect(Array.from(samples)).toEqual([0.5, -1]);
  });
});

describe("covers", () => {
  it("one stable URL per id and size", () => {
    expect(bridge.artUrl("al-1")).toBe("art://localhost/al-1?size=300");
    expect(bridge.artUrl("al-1", 64)).toBe("art://localhost/al-1?size=64");
    expect(bridge.artUrl("a/b")).toBe("art://localhost/a%2Fb?size=300");
  });
  const hostile = ["a/b", "a?size=1", "a#b", "..", "../x", "%2e%2e", "."];
  it.each(hostile)("%s stays one path segment", (id) => {
    const url = new URL(bridge.artUrl(id));
    expect(url.pathname.split("/").filter(Boolean)).toHaveLength(1);
    expect(url.search).toBe("?size=300");
    expect(url.hash).toBe("");
    if (!/^\.+$/.test(id)) expect(decodeURIComponent(url.pathname.slice(1))).toBe(id);
  });
});
