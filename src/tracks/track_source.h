#pragma once

// The track source: a song id in, a StreamBuffer out that the audio thread
// can start decoding at once. A fresh copy in the track cache gives a
// complete buffer over the open file (no client needed, so cached songs play
// while signed out), the same one again while someone holds it; otherwise an
// empty buffer comes back at once while a download fills it. A cached copy
// whose read failed (cut short underneath, a disk error) is removed, and the
// song's next request downloads it again.
// A song has one download at a time, shared by every caller (the prepared
// track, a play, a preload). At most `max_downloads` run at once: a new one
// beyond them cancels the oldest that no caller holds any more (its buffer
// fails and it is not cached).
// A download that broke off after its first bytes (no answer, a lost
// connection, a busy server) keeps them: its buffer, failed, is kept for the
// song (at most `kept_failed_downloads` songs, the latest), and the song's
// next request takes that same buffer up again and asks the server for the
// rest only. Readers holding it find the rest where the bytes stopped.
// Kept bytes go once the page would have stopped trying (10 minutes after
// the last try failed), oldest first while they are more than 256 MiB in
// all, and at a sign-out or a change of account.

#include "base/result.h"
#include "decode/stream_buffer.h"
#include "navidrome/signed_in_client.h"
#include "tracks/track_download.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

namespace lumisong {

inline constexpr std::size_t max_downloads = 4;
// The song playing and the next one.
inline constexpr std::size_t kept_failed_downloads = 2;

// Every character is one of A-Z, a-z, 0-9, "-" and "_" (so the id is a plain
// file name); the empty id passes.
bool valid_song_id(std::string_view song_id);

// Lets go of the broken downloads kept for a resume, but those of the
// account signed in as `kept` when there is one.
void forget_broken_downloads(const NavidromeClient* kept = nullptr);

// The bytes that broken downloads keep now for a resume.
std::uint64_t kept_broken_bytes();

// The song's buffer, or "invalid song id", or current_client's "not logged
// in" when a download is needed. Runs on the runtime; the cache read runs off
// its workers. `signed_in` must outlive the call (the app's state always does).
asio::awaitable<Result<std::shared_ptr<StreamBuffer>>>
track_source(SignedInClient& signed_in, std::string song_id, DownloadOptions options = {});

} // namespace lumisong
