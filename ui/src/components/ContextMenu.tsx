// The page's own context menu for one song or a selection: plain entries,
// playlist membership, the bulk playlist list and the rating row.

import { createSignal, For, Index, onCleanup, onMount, Show } from "solid-js";
import type { JSX } from "solid-js";

import type { Song } from "../api/types";
import type { MenuRequest } from "../lib/contextMenu";
import { ENTRY_GONE } from "../lib/playlistEntry";
import {
  addToPlaylist,
  createPlaylistWith,
  type Membership,
  memberships,
  removeFromPlaylist,
} from "../lib/playlistMembership";
import BulkPlaylistList from "./BulkPlaylistList";
// What a toggle in this menu left: in the playlist at a known position, at
// a position not yet known, or not in it.
type Change = { holds: true; index: number | null } | { holds: false };

export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  innerWidth: number,
  innerHeight: number,
): { left: number; top: number } {
  return {
    left: x + width > innerWidth ? x - width : x,
    top: y + height > innerHeight ? y - height : y,
  };
}

export default function ContextMenu(props: {
  menu: MenuRequest;
  onClose: () => void;
  onPlaylistsChanged: () => void;
  onNotice?: (text: string) => void;
}): JSX.Element {
  let element!: HTMLDivElement;
  const [position, setPosition] = createSignal({ left: props.menu.x, top: props.menu.y });
  const [hovered, setHovered] = createSignal(0);
  const [sectionOpen, setSectionOpen] = createSignal(false);
  const [formOpen, setFormOpen] = createSignal(false);
  const [newName, setNewName] = createSignal("");
  const [answer, setAnswer] = createSignal<Membership[] | undefined>();
  const [changes, setChanges] = createSignal<ReadonlyMap<string, Change>>(new Map());
  let fetchRun = 0;
  let closed = false;

  const close = () => {
    if (closed) return;
    closed = true;
    props.onClose();
  };

  onMount(() => {
    const box = element.getBoundingClientRect();
    setPosition(placeMenu(props.menu.x, props.menu.y, box.width, box.height, window.innerWidth, window.innerHeight));
    const outside = (event: Event) => {
      if (!element.contains(event.target as Node)) close();
    };
    const timer = setTimeout(() => {
      window.addEventListener("mousedown", outside, true);
      window.addEventListener("contextmenu", outside, true);
      window.addEventListener("blur", close);
    }, 0);
    onCleanup(() => {
      clearTimeout(timer);
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("contextmenu", outside, true);
      window.removeEventListener("blur", close);
    });
  });

  const toggleSection = () => {
    const opening = !sectionOpen();
    setSectionOpen(opening);
    const song = props.menu.song;
    if (!opening || !song) return;
    const mine = ++fetchRun;
    memberships(song).then(
      (list) => {
        if (mine === fetchRun) setAnswer(list);
      },
      () => {},
    );
  };

  const holds = (entry: Membership) => {
    const change = changes().get(entry.id);
    return change ? change.holds : entry.memberIndex !== null;
  };

  const record = (id: string, change: Change) => {
    const next = new Map(changes());
    next.set(id, change);
    setChanges(next);
  };

  const toggle = async (entry: Membership, song: Song) => {
    try {
      if (!holds(entry)) {
        await addToPlaylist(entry.id, song);
        record(entry.id, { holds: true, index: null });
      } else {
        const change = changes().get(entry.id);
        const known = change ? (change.holds ? change.index : null) : entry.memberIndex;
        const outcome = await removeFromPlaylist(entry.id, song, known ?? 0);
        record(entry.id, { holds: false });
        if (outcome === "gone") {
          props.onNotice?.(ENTRY_GONE);
          return;
        }
      }
      props.onPlaylistsChanged();
    } catch {
      console.error("playlist toggle failed");
    }
  };

  const submitNew = (event: SubmitEvent, song: Song) => {
    event.preventDefault();
    const name = newName().trim();
    close();
    if (!name) return;
    createPlaylistWith(name, song).then(
      () => props.onPlaylistsChanged(),
      () => console.error("create playlist failed"),
    );
  };

  const rate = (value: number) => {
    const rating = props.menu.rating;
    if (!rating) return;
    rating.onRate(value === rating.current ? 0 : value);
    close();
  };

  const lit = (value: number) => value <= (hovered() || (props.menu.rating?.current ?? 0));

  return (
    <div
      ref={element}
      class="context-menu"
      style={{ left: `${position().left}px`, top: `${position().top}px` }}
      onContextMenu={(event) => event.preventDefault()}
    >
      <For each={props.menu.items}>
        {(item) => (
          <button
            type="button"
            class="context-item"
            onClick={() => {
              item.action();
              close();
            }}
          >
            {item.label}
          </button>
        )}
      </For>
      <Show when={props.menu.song}>
        {(song) => (
          <>
            <button type="button" class="context-item" onClick={toggleSection}>
              {`Add to playlist ${sectionOpen() ? "▾" : "▸"}`}
            </button>
            <Show when={sectionOpen()}>
              <div class="context-playlists">
                <Show when={answer()} fallback={<div class="muted context-note">Loading…</div>}>
                  {(list) => (
                    <For each={list()} fallback={<div class="muted context-note">No playlists</div>}>
                      {(entry) => (
                        <button
                          type="button"
                          class="context-item context-check"
                          onClick={() => void toggle(entry, song())}
                        >
                          <span class="check" classList={{ "check-on": holds(entry) }}>
                            ✓
                          </span>
                          {entry.name}
                        </button>
                      )}
                    </For>
                  )}
                </Show>
                <Show
                  when={formOpen()}
                  fallback={
                    <button type="button" class="context-item muted" onClick={() => setFormOpen(true)}>
                      + New playlist…
                    </button>
                  }
                >
                  <form class="context-new" onSubmit={(event) => submitNew(event, song())}>
                    <input
                      ref={(input) => queueMicrotask(() => input.focus())}
                      type="text"
                      placeholder="Playlist name…"
                      value={newName()}
                      onInput={(event) => setNewName(event.currentTarget.value)}
                      onBlur={() => {
                        if (!newName().trim()) setFormOpen(false);
                      }}
                    />
                  </form>
                </Show>
              </div>
            </Show>
          </>
        )}
      </Show>
      <Show when={props.menu.songs}>
        {(songs) => (
          <>
            <button type="button" class="context-item" onClick={() => setSectionOpen(!sectionOpen())}>
              {`Add all to playlist ${sectionOpen() ? "▾" : "▸"}`}
            </button>
            <Show when={sectionOpen()}>
              <BulkPlaylistList
                songs={songs()}
                onDone={() => {
                  props.onPlaylistsChanged();
                  close();
                }}
              />
            </Show>
          </>
        )}
      </Show>
      <Show when={props.menu.rating}>
        <div class="context-rating" onMouseLeave={() => setHovered(0)}>
          <Index each={[1, 2, 3, 4, 5]}>
            {(value) => (
              <button
                type="button"
                class="star"
                classList={{ "star-on": lit(value()) }}
                title={`Rate ${value()} star${value() > 1 ? "s" : ""}`}
                onMouseEnter={() => setHovered(value())}
                onClick={() => rate(value())}
              >
                ★
              </button>
            )}
          </Index>
        </div>
      </Show>
    </div>
  );
}
