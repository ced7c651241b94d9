import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { Album, AlbumDetail, ArtistDetail, Song } from "../api/types";
import { installHost, installStorage } from "../test-host";
import type { Answer, Call } from "../test-host";
import AlbumPage from "./AlbumPage";
import AlbumsView from "./AlbumsView";
import ArtistPage from "./ArtistPage";
import ArtistsView from "./ArtistsView";
import FavoritesPage from "./FavoritesPage";
import GenrePage from "./GenrePage";
import HomeView from "./HomeView";
import SearchResults from "./SearchResults";
import { testSong } from "../test-song";

const noop = () => {};
const song = (id: string, fields: Partial<Song> = {}) =>
  testSong(id, {
    title: `Title ${id}`,
    artist: "Artist",
    album: "Album",
    albumId: "al",
    duration: 61,
    track: 1,
    coverArt: `c-${id}`,
    ...fields,
  });
const album = (id: string, fields: Partial<Album> = {}): Album => ({
  id,
  name: `Album ${id}`,
  artist: "Someone",
  coverArt: `c-${id}`,
  songCount: 2,
  duration: 100,
  year: 2001,
  ...fields,
});

// Answers per command; "pending" never answers, "fail" rejects.
type Reply = unknown | "pending" | "fail";
function host(replies: Record<string, Reply | ((call: Call) => Reply)>) {
  return installHost((call): Answer | Promise<Answer> => {
    const entry = replies[call.cmd];
    const reply = typeof entry === "function" ? (entry as (c: Call) => Reply)(call) : entry;
    if (reply === "pending") return new Promise(() => {});
    if (reply === "fail" || reply === undefined) return { error: "network error: down" };
    return { ok: reply };
  });
}

beforeEach(() => {
  installStorage();
});

describe("view states", () => {
  type Case = {
    name: string;
    replies: Record<string, Reply>;
    view: () => ReturnType<typeof render>;
    text: string[];
    absent?: string[];
  };
  const views = {
    albums: () => render(() => <AlbumsView onOpenAlbum={noop} />),
    artists: () => render(() => <ArtistsView onOpenArtist={noop} />),
    home: () => render(() => <HomeView onOpenAlbum={noop} onOpenGenre={noop} />),
    album: () => render(() => <AlbumPage id="al-1" backLabel="Albums" onBack={noop} onPlay={noop} onContext={noop} />),
    artist: () =>
      render(() => <ArtistPage id="ar-1" onBack={noop} onOpenAlbum={noop} onPlay={noop} onContext={noop} />),
    genre: () => render(() => <GenrePage name="hip hop" onBack={noop} onPlay={noop} onContext={noop} />),
    favorites: () => render(() => <FavoritesPage refreshKey={0} onPlay={noop} onContext={noop} />),
  };
  const detail: AlbumDetail = {
    ...album("al-1", { artist: null, year: 0 }),
    song: [song("a", { track: null }), song("b")],
  };
  const artist: ArtistDetail = {
    id: "ar-1",
    name: "élan",
    coverArt: null,
    albumCount: 1,
    artistImageUrl: null,
    album: [album("x", { year: null })],
  };
  const cases: Case[] = [
    {
      name: "albums loading",
      replies: { nd_get_albums: "pending" },
      view: views.albums,
      text: ["Albums", "Loading library…"],
    },
    { name: "albums failed", replies: { nd_get_albums: "fail" }, view: views.albums, text: ["Loading library…"] },
    {
      name: "albums loaded",
      replies: { nd_get_albums: [album("1")] },
      view: views.albums,
      text: ["Album 1", "Someone"],
    },
    {
      name: "artists loading",
      replies: { nd_get_artists: "pending" },
      view: views.artists,
      text: ["Loading artists…"],
    },
    {
      name: "artists empty",
      replies: { nd_get_artists: [] },
      view: views.artists,
      text: ["No artists in this library."],
    },
    {
      name: "artists loaded",
      replies: { nd_get_artists: [{ id: "a", name: "", coverArt: null, albumCount: null, artistImageUrl: null }] },
      view: views.artists,
      text: ["0 albums", "?"],
    },
    {
      name: "genres loading",
      replies: { nd_get_genres: "pending", nd_get_albums: "pending" },
      view: views.home,
      text: ["Home", "Genres", "Loading genres…"],
      absent: ["Recently played"],
    },
    {
      name: "genres empty",
      replies: { nd_get_genres: [], nd_get_albums: [] },
      view: views.home,
      text: ["No genres in this library."],
      absent: ["Recently played"],
    },
    {
      name: "genres loaded",
      replies: {
        nd_get_genres: [
          { value: "hip hop", songCount: 5, albumCount: 2 },
          { value: "r&b", songCount: null, albumCount: 0 },
        ],
        nd_get_albums: [album("1"), album("")],
      },
      view: views.home,
      text: ["Hip Hop", "5 songs · 2 albums", "R&B", "0 songs", "Recently played", "Most played"],
    },
    {
      name: "album loading",
      replies: { nd_get_album: "pending" },
      view: views.album,
      text: ["← Albums", "Loading album…"],
    },
    { name: "album failed", replies: { nd_get_album: "fail" }, view: views.album, text: ["Loading album…"] },
    {
      name: "album loaded",
      replies: { nd_get_album: detail },
      view: views.album,
      text: [" · 2 tracks", "·", "Title a", "1:01"],
    },
    {
      name: "artist loading",
      replies: { nd_get_artist: "pending" },
      view: views.artist,
      text: ["← Artists", "Loading artist…"],
    },
    {
      name: "artist without top songs",
      replies: { nd_get_artist: artist, nd_get_top_songs: "fail" },
      view: views.artist,
      text: ["élan", "1 albums", "Albums", "É"],
      absent: ["Top songs"],
    },
    {
      name: "artist with top songs",
      replies: { nd_get_artist: artist, nd_get_top_songs: [song("t")] },
      view: views.artist,
      text: ["Top songs", "Title t"],
    },
    {
      name: "genre loading",
      replies: { nd_get_songs_by_genre: "pending" },
      view: views.genre,
      text: ["← Home", "Hip Hop", "… songs", "Loading…"],
    },
    {
      name: "genre empty",
      replies: { nd_get_songs_by_genre: [] },
      view: views.genre,
      text: ["0 songs", "No songs in this genre."],
    },
    {
      name: "genre loaded",
      replies: { nd_get_songs_by_genre: [song("g")] },
      view: views.genre,
      text: ["1 songs", "Title g"],
    },
    {
      name: "favorites loading",
      replies: { nd_get_starred: "pending" },
      view: views.favorites,
      text: ["Favorites", "Loading…"],
    },
    {
      name: "favorites empty",
      replies: { nd_get_starred: [] },
      view: views.favorites,
      text: ["No favorites yet — right-click a song to favorite it."],
    },
  ];
  it.each(cases)("$name", async (c) => {
    host(c.replies);
    const { container } = c.view();
    for (const text of c.text) await waitFor(() => expect(container.textContent).toContain(text));
    for (const text of c.absent ?? []) expect(container.textContent).not.toContain(text);
  });
});

describe("requests", () => {
  it("sends the fixed sizes", async () => {
    const calls = host({
      nd_get_albums: [],
      nd_get_genres: [],
      nd_get_songs_by_genre: [],
      nd_search: { song: [], album: [], artist: [] },
      nd_get_artist: { id: "a", name: "N", coverArt: null, albumCount: 0, artistImageUrl: null, album: [] },
      nd_get_top_songs: [],
    });
    render(() => <HomeView onOpenAlbum={noop} onOpenGenre={noop} />);
    render(() => <AlbumsView onOpenAlbum={noop} />);
    render(() => <GenrePage name="Rock" onBack={noop} onPlay={noop} onContext={noop} />);
    render(() => <SearchResults query="x" onOpenAlbum={noop} onOpenArtist={noop} onPlay={noop} onContext={noop} />);
    render(() => <ArtistPage id="a" onBack={noop} onOpenAlbum={noop} onPlay={noop} onContext={noop} />);
    await waitFor(() => expect(calls.some((c) => c.cmd === "nd_get_top_songs")).toBe(true));
    const args = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    expect(args("nd_get_albums")).toEqual([
      { listType: "recent", offset: 0, size: 20 },
      { listType: "newest", offset: 0, size: 20 },
      { listType: "frequent", offset: 0, size: 20 },
      { listType: "alphabeticalByName", offset: 0, size: 500 },
    ]);
    expect(args("nd_get_songs_by_genre")).toEqual([{ genre: "Rock", offset: 0, size: 500 }]);
    expect(args("nd_search")).toEqual([{ query: "x", count: 20 }]);
    expect(args("nd_get_top_songs")).toEqual([{ artist: "N", count: 10 }]);
  });
});

describe("SongList through a view", () => {
  it("marks every row of the playing song and plays the list from the row", async () => {
    const songs = [song("a"), song("b"), song("a")];
    host({ nd_get_starred: songs });
    const played: [string[], number][] = [];
    const { container } = render(() => (
      <FavoritesPage
        refreshKey={0}
        playingId="a"
        onPlay={(list, i) => played.push([list.map((s) => s.id), i])}
        onContext={noop}
      />
    ));
    await waitFor(() => expect(container.querySelectorAll(".song-row")).toHaveLength(3));
    const rows = container.querySelectorAll(".song-row");
    expect([...rows].map((r) => r.classList.contains("song-row-active"))).toEqual([true, false, true]);
    const cells = [...rows[1].children].map((c) => `${c.className}|${c.textContent}`);
    expect(cells).toEqual(["thumb|", "song-main|Title bArtist", "muted song-album|Album", "|", "muted|1:01"]);
    fireEvent.click(rows[1]);
    expect(played).toEqual([[["a", "b", "a"], 1]]);
  });

  it("favourites refetch on a new refresh key and keep the list when that fails", async () => {
    let answer: unknown = [song("a"), song("b")];
    host({ nd_get_starred: () => answer });
    const [key, setKey] = createSignal(0);
    const { container } = render(() => <FavoritesPage refreshKey={key()} onPlay={noop} onContext={noop} />);
    await waitFor(() => expect(container.querySelectorAll(".song-row")).toHaveLength(2));
    answer = [song("b")];
    setKey(1);
    await waitFor(() => expect(container.querySelectorAll(".song-row")).toHaveLength(1));
    answer = "fail";
    setKey(2);
    await new Promise((r) => setTimeout(r, 20));
    expect(container.querySelectorAll(".song-row")).toHaveLength(1);
  });
});

describe("SearchResults", () => {
  it("shows only non-empty sections, no-results text, and keeps older results against late answers", async () => {
    const resolvers: Record<string, (value: Answer) => void> = {};
    installHost((call) => new Promise<Answer>((resolve) => (resolvers[call.args.query as string] = resolve)));
    const [query, setQuery] = createSignal("first");
    const { container } = render(() => (
      <SearchResults query={query()} onOpenAlbum={noop} onOpenArtist={noop} onPlay={noop} onContext={noop} />
    ));
    expect(container.textContent).toBe("");
    setQuery("second");
    resolvers.second({
      ok: {
        song: [],
        album: [],
        artist: [{ id: "r", name: "Rae", coverArt: null, albumCount: 1, artistImageUrl: null }],
      },
    });
    await waitFor(() => expect(container.textContent).toContain("Artists"));
    expect(container.textContent).not.toContain("Songs");
    resolvers.first({ ok: { song: [song("late")], album: [], artist: [] } });
    await new Promise((r) => setTimeout(r, 10));
    expect(container.textContent).not.toContain("Title late");
    setQuery("zzz");
    resolvers.zzz({ ok: { song: [], album: [], artist: [] } });
    await waitFor(() => expect(container.textContent).toBe('No results for "zzz".'));
  });
});

describe("ArtistImage through the artists grid", () => {
  it("uses the picture URL, then the letter after a failure, never the cover", async () => {
    host({
      nd_get_artists: [
        { id: "a", name: "nova", coverArt: "c-a", albumCount: 2, artistImageUrl: "http://127.0.0.1/img/a" },
      ],
    });
    const { container } = render(() => <ArtistsView onOpenArtist={noop} />);
    await waitFor(() => expect(container.querySelector("img.artist-img")).not.toBeNull());
    const image = container.querySelector("img.artist-img")!;
    expect(image.getAttribute("src")).toBe("http://127.0.0.1/img/a");
    expect(image.getAttribute("loading")).toBe("lazy");
    fireEvent.error(image);
    expect(container.querySelector(".artist-img.artist-img-fallback")!.textContent).toBe("N");
    expect(screen.getByText("2 albums")).toBeInTheDocument();
  });
});

describe("artists grid of a large library", () => {
  it("draws whole rows of cards near the screen only, in order, and the rows scrolled to", async () => {
    // jsdom has no layout: a 600 pixel high scroller and a grid of four columns.
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(700);
    const style = document.createElement("style");
    style.textContent = ".artist-grid { display: grid; grid-template-columns: 150px 150px 150px 150px; }";
    document.head.append(style);
    const artists = Array.from({ length: 20000 }, (_, n) => ({
      id: `ar${n}`,
      name: `N ${n}`,
      coverArt: null,
      albumCount: 1,
      artistImageUrl: null,
    }));
    host({ nd_get_artists: artists });
    const opened: string[] = [];
    const { container } = render(() => (
      <div style={{ "overflow-y": "auto" }}>
        <ArtistsView onOpenArtist={(id) => opened.push(id)} />
      </div>
    ));
    const names = () =>
      [...container.querySelectorAll(".artist-card .album-name")].map((n) => Number(n.textContent!.slice(2)));
    await waitFor(() => expect(names().length).toBeGreaterThan(0));
    const consecutive = (list: number[]) => list.every((n, k) => n === list[0] + k);
    expect(names()[0]).toBe(0);
    expect(names().length).toBeLessThan(200);
    expect(names().length % 4).toBe(0);
    expect(consecutive(names())).toBe(true);

    const scroller = container.firstElementChild as HTMLElement;
    let top = 0;
    Object.defineProperty(scroller, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (v: number) => void (top = v),
    });
    scroller.scrollTop = 210 * 3000;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(names()).toContain(12000));
    expect(names()[0] % 4).toBe(0);
    expect(names().length).toBeLessThan(200);
    expect(consecutive(names())).toBe(true);
    fireEvent.click(container.querySelectorAll(".artist-card")[5]);
    expect(opened).toEqual([`ar${names()[5]}`]);
    style.remove();
    vi.restoreAllMocks();
  });
});
