// Two spellings of one server address: case and trailing slashes aside.
const serverKey = (address: string) => address.trim().replace(/\/+$/, "").toLowerCase();

export const sameServer = (a: string, b: string) => serverKey(a) === serverKey(b);

// "scheme://" and the authority, which ends at the first "/", "?", "#" or "\".
const AUTHORITY = /^([A-Za-z][A-Za-z0-9+.-]*:\/\/)([^/?#\\]*)(.*)$/s;

// An address typed with user information ("https://user:secret@host", a
// proxy's login) as the address without it, which may be stored, and the
// user information ("user:secret"), which is kept with the password. The
// user information runs to the authority's last "@", as a URL parser reads it.
export function splitUserInfo(address: string): { server: string; userInfo: string } {
  const parts = AUTHORITY.exec(address);
  if (!parts) return { server: address, userInfo: "" };
  const [, scheme, authority, rest] = parts;
  const at = authority.lastIndexOf("@");
  if (at < 0) return { server: address, userInfo: "" };
  return { server: scheme + authority.slice(at + 1) + rest, userInfo: authority.slice(0, at) };
}

// The address to sign in with: the stored one with its user information back.
export function withUserInfo(server: string, userInfo: string): string {
  if (!userInfo) return server;
  const parts = AUTHORITY.exec(server);
  if (!parts) return server;
  const [, scheme, authority, rest] = parts;
  return `${scheme}${userInfo}@${authority}${rest}`;
}
