// A playlist: play it, rename it, remove entries and delete it.

import { createEffect, createSignal, on, Show } from "solid-js";
import type { JSX } from "solid-js";

import { artUrl, ndDeletePlaylist, ndGetPlaylist, ndRemoveFromPlaylist, ndUpdatePlaylist } from "../api/bridge";
import type { PlaylistDetail, Song } from "../api/types";
import PlayActions from "../components/PlayActions";
import Thumb from "../components/Thumb";
import VirtualRows from "../components/VirtualRows";
import { useCachedQuery } from "../lib/cachedQuery";
import { formatTime } from "../lib/format";
import { ENTRY_GONE, entryPosition } from "../lib/playlistEntry";
import type { MenuItem } from "../lib/contextMenu";
import { useRowSelection } from "../lib/rowSelection";

const TRACK_ROW_HEIGHT = 56;

export default function PlaylistPage(props: {
  id: string;
  playingId?: string | null;
  onPlay: (songs: Song[], index: number) => void;
  onContext: (event: MouseEvent, songs: Song[], index: number, extraItems?: MenuItem[]) => void;
  onBulkContext: (event: MouseEvent, songs: Song[]) => void;
  onChanged: () => void;
  onDeleted: () => void;
  // Tells the user why nothing was removed.
  onNotice?: (text: string) => void;
}): JSX.Element {
  const [reload, setReload] = createSignal(0);
  const [renaming, setRenaming] = createSignal(false);
  const [name, setName] = createSignal("");
  const [armed, setArmed] = createSignal(false);
  const selection = useRowSelection();

  // Another playlist shown: start again as if newly created.
  createEffect(
    on(
      () => props.id,
      () => {
        setReload(0);
        setRenaming(false);
        setArmed(false);
        selection.clear();
      },
      { defer: true },
    ),
  );

  const playlist = useCachedQuery<PlaylistDetail>(
    () => `playlist:${props.id}:${reload()}`,
    () => ndGetPlaylist(props.id),
  );
  const entries = () => playlist.data()?.entry ?? [];

  const rename = (event: SubmitEvent) => {
    event.preventDefault();
    const text = name().trim();
    if (!text) return;
    const id = props.id;
    ndUpdatePlaylist(id, text).then(
      () => {
        if (id !== props.id) return;
        setRenaming(false);
        setReload((n) => n + 1);
        props.onChanged();
      },
      () => {},
    );
  };

  // The list shown may be older than the server's: read it again and remove
  // only the entry that still holds the chosen song.
  const remove = async (position: number, song: Song) => {
    const id = props.id;
    try {
      const fresh = await ndGetPlaylist(id);
      const index = entryPosition(fresh.entry, song.id, position);
      if (index < 0) {
        props.onNotice?.(ENTRY_GONE);
        if (id === props.id) setReload((n) => n + 1);
        return;
      }
      await ndRemoveFromPlaylist(id, index);
    } catch {
      return;
    }
    if (id === props.id) setReload((n) => n + 1);
    props.onChanged();
  };

  const remove_ = (position: number, song: Song) => void remove(position, song);

  const destroy = () => {
    ndDeletePlaylist(props.id).then(
      () => props.onDeleted(),
      () => {},
    );
  };

  let field: HTMLInputElement | undefined;
  createEffect(() => {
    if (renaming()) queueMicrotask(() => field?.focus());
  });

  return (
    <Show when={playlist.data()} fallback={<p class="muted">Loading playlist…</p>}>
      {(detail) => (
        <div class="album-view">
          <div class="album-header">
            <Show when={detail().coverArt} fallback={<div class="cover-placeholder header-cover" />}>
              {(cover) => <img class="cover header-cover" src={artUrl(cover(), 300)} alt={detail().name} />}
            </Show>
            <div>
              <Show
                when={renaming()}
                fallback={
                  <h2>
                    {detail().name}{" "}
                    <button
                      type="button"
                      class="btn-ghost btn-icon"
                      title="Rename"
                      onClick={() => {
                        setName(detail().name);
                        setRenaming(true);
                      }}
                    >
                      ✎
                    </button>
                  </h2>
                }
              >
                <form class="rename-form" onSubmit={rename}>
                  <input ref={field} type="text" value={name()} onInput={(e) => setName(e.currentTarget.value)} />
                  <button type="submit" class="btn-accent">
                    Save
                  </button>
                  <button type="button" class="btn-ghost" onClick={() => setRenaming(false)}>
                    Cancel
                  </button>
                </form>
              </Show>
              <p class="muted">{`Playlist · ${detail().entry.length} tracks · ${formatTime(detail().duration)}`}</p>
              <PlayActions songs={detail().entry} onPlay={(songs, index) => props.onPlay(songs, index)}>
                <Show
                  when={armed()}
                  fallback={
                    <button type="button" class="btn-ghost btn-outline" onClick={() => setArmed(true)}>
                      Delete
                    </button>
                  }
                >
                  <button type="button" class="btn-ghost btn-danger" onClick={destroy}>
                    Confirm delete?
                  </button>
                </Show>
              </PlayActions>
            </div>
          </div>
          <ol class="track-list">
            <Show when={entries().length > 0} fallback={<p class="muted">This playlist is empty.</p>}>
              <VirtualRows
                items={entries()}
                rowHeight={TRACK_ROW_HEIGHT}
                row={(song, index) => (
                  <li>
                    <button
                      type="button"
                      class="track-row track-row-art"
                      classList={{
                        "song-row-active": props.playingId != null && song.id === props.playingId,
                        "song-row-selected": selection.selected().has(index()),
                      }}
                      onClick={(event) => selection.handleClick(event, index(), () => props.onPlay(entries(), index()))}
                      onContextMenu={(event) =>
                        selection.handleContext(
                          event,
                          index(),
                          () => {
                            const position = index();
                            props.onContext(event, entries(), position, [
                              { label: "Remove from playlist", action: () => remove_(position, song) },
                            ]);
                          },
                          (positions) =>
                            props.onBulkContext(
                              event,
                              positions.map((p) => entries()[p]),
                            ),
                        )
                      }
                    >
                      <span class="track-num muted">{index() + 1}</span>
                      <Thumb id={song.coverArt ?? ""} size={64} />
                      <span class="track-title">{song.title}</span>
                      <span class="muted track-artist">{song.artist ?? ""}</span>
                      <span class="muted">{formatTime(song.duration)}</span>
                    </button>
                  </li>
                )}
              />
            </Show>
          </ol>
        </div>
      )}
    </Show>
  );
}
