#include "player/player_status.h"

namespace lumisong::json {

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
    switch (status.play_failure_kind) {
    case PlayFailureKind::decode:
        out += "\"decode\"";
        break;
    case PlayFailureKind::fetch:
        out += "\"fetch\"";
        break;
    }
    out += '}';
}

} // namespace lumisong::json
