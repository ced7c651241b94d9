// The icon set: 16 px line drawings on a 24 x 24 view box, stroked in the
// current text colour and hidden from assistive technology.

import type { JSX } from "solid-js";

function Icon(props: { children: JSX.Element }) {
  return (
    <svg
      class="icon"
      width="16"
      height="16"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}

export function HomeIcon() {
  return (
    <Icon>
      <path d="M3 10.5 12 3l9 7.5M5 9.5V21h5v-6h4v6h5V9.5" />
    </Icon>
  );
}

export function TracksIcon() {
  return (
    <Icon>
      <path d="M9 18V5l11-2v13" />
      <circle cx="6" cy="18" r="3" />
      <circle cx="17" cy="16" r="3" />
    </Icon>
  );
}

export function AlbumsIcon() {
  return (
    <Icon>
      <circle cx="12" cy="12" r="9" />
      <circle cx="12" cy="12" r="2.5" />
    </Icon>
  );
}

export function ArtistsIcon() {
  return (
    <Icon>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 21c1.5-4 5-6 8-6s6.5 2 8 6" />
    </Icon>
  );
}

export function FavoritesIcon() {
  return (
    <Icon>
      <path d="M12 20.5 4.5 13a5 5 0 0 1 7-7.1l.5.5.5-.5a5 5 0 0 1 7 7.1z" />
    </Icon>
  );
}

export function ShuffleIcon() {
  return (
    <Icon>
      <path d="m18 14 4 4-4 4" />
      <path d="m18 2 4 4-4 4" />
      <path d="M2 18h1.973a4 4 0 0 0 3.3-1.7l5.454-8.6a4 4 0 0 1 3.3-1.7H22" />
      <path d="M2 6h1.972a4 4 0 0 1 3.6 2.2" />
      <path d="M22 18h-6.041a4 4 0 0 1-3.3-1.8l-.359-.45" />
    </Icon>
  );
}

export function RepeatIcon(props: { one?: boolean }) {
  return (
    <Icon>
      <path d="M17 2l4 4-4 4" />
      <path d="M3 11v-1a4 4 0 0 1 4-4h14" />
      <path d="M7 22l-4-4 4-4" />
      <path d="M21 13v1a4 4 0 0 1-4 4H3" />
      {props.one && (
        <text x="12" y="14.5" text-anchor="middle" font-size="9" font-weight="700" fill="currentColor" stroke="none">
          1
        </text>
      )}
    </Icon>
  );
}
