// Two spellings of one server address: case and trailing slashes aside.
const serverKey = (address: string) => address.trim().replace(/\/+$/, "").toLowerCase();

export const sameServer = (a: string, b: string) => serverKey(a) === serverKey(b);
