// Where the current song stands, as the bar shows it. Three things move it,
// each through its own operation: the engine's word while the song sounds
// (follow), the listener's seek (seek), and the page putting the bar at a
// place of its own choosing: a start at its start, a song that could not be
// fetched where it stood, a restored queue at its saved place (standAt).

import { createSignal } from "solid-js";

export function createPlace() {
  const [position, setPosition] = createSignal(0);
  const finite = (seconds: number) => (Number.isFinite(seconds) ? seconds : 0);

  return {
    position,
    // The engine tells where the song it plays stands.
    follow: (seconds: number) => void setPosition(finite(seconds)),
    // The listener moved the song to here.
    seek: (seconds: number) => void setPosition(finite(seconds)),
    // The page stands the bar at here.
    standAt: (seconds: number) => void setPosition(finite(seconds)),
  };
}

export type Place = ReturnType<typeof createPlace>;
