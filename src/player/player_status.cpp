/*
 * Turns a player status into JSON text by appending to the caller's string, which is not cleared
 * first. The status writer puts out its flat fields, then the list of events; each event is
 * written by its own writer, which in turn uses the one for failure kinds. The writers hold no
 * state, and the key order comes from the literals.
 */
#include "player/player_status.h"

namespace lumisong::json {

// The quotes are part of the literals, as none of these names needs escaping. Without a default
// case, a compiler's switch warning can point out a new enumerator.
void JsonWriter<PlayFailureKind>::write(std::string& out, PlayFailureKind kind) {
    switch (kind) {
    case PlayFailureKind::decode:
        out += "\"decode\"";
        return;
    case PlayFailureKind::refused:
        out += "\"refused\"";
        return;
    case PlayFailureKind::auth:
        out += "\"auth\"";
        return;
    case PlayFailureKind::fetch:
        out += "\"fetch\"";
        return;
    }
}

// Writes just the fields that belong to the event's kind. Each later key can begin with a comma
// because seq has gone first.
void JsonWriter<PlayerEvent>::write(std::string& out, const PlayerEvent& event) {
    out += "{\"seq\":";
    write_json(out, event.seq);
    switch (event.kind) {
    case PlayerEvent::Kind::play:
        out += ",\"type\":\"play\",\"id\":";
        write_json(out, event.id);
        break;
    case PlayerEvent::Kind::advance:
        out += ",\"type\":\"advance\",\"from\":";
        write_json(out, event.from);
        out += ",\"to\":";
        // For an advance, id is the song moved to: id "b" with from "a" gives from a, to b.
        write_json(out, event.id);
        break;
    case PlayerEvent::Kind::end:
        out += ",\"type\":\"end\",\"id\":";
        write_json(out, event.id);
        break;
    case PlayerEvent::Kind::failed:
        out += ",\"type\":\"failed\",\"id\":";
        write_json(out, event.id);
        out += ",\"kind\":";
        write_json(out, event.failure);
        out += ",\"reason\":";
        write_json(out, event.reason);
        // Written even when empty, so a failed event has the same keys each time.
        out += ",\"detail\":";
        write_json(out, event.detail);
        break;
    case PlayerEvent::Kind::output_failed:
        out += ",\"type\":\"outputFailed\",\"reason\":";
        write_json(out, event.reason);
        break;
    case PlayerEvent::Kind::output_back:
        out += ",\"type\":\"outputBack\"";
        break;
    }
    out += '}';
}

void JsonWriter<PlayerStatus>::write(std::string& out, const PlayerStatus& status) {
    out += "{\"positionSecs\":";
    write_json(out, status.position_secs);
    out += ",\"paused\":";
    write_json(out, status.paused);
    out += ",\"ended\":";
    write_json(out, status.ended);
    out += ",\"active\":";
    write_json(out, status.active);
    out += ",\"advanced\":";
    write_json(out, status.advanced);
    out += ",\"plays\":";
    write_json(out, status.plays);
    out += ",\"outputFailures\":";
    write_json(out, status.output_failures);
    out += ",\"outputError\":";
    write_json(out, status.output_error);
    out += ",\"playFailures\":";
    write_json(out, status.play_failures);
    out += ",\"playError\":";
    write_json(out, status.play_error);
    out += ",\"playFailedId\":";
    write_json(out, status.play_failed_id);
    out += ",\"playFailureKind\":";
    write_json(out, status.play_failure_kind);
    out += ",\"songId\":";
    write_json(out, status.song_id);
    out += ",\"events\":";
    write_json(out, status.events);
    out += '}';
}

} // namespace lumisong::json
