import { describe, expect, it } from "vitest";

import { sameServer, splitUserInfo, withUserInfo } from "./serverAddress";

describe("user information of a server address", () => {
  const cases = [
    { typed: "https://user:secret@music.example", server: "https://music.example", userInfo: "user:secret" },
    { typed: "https://u:p@ss@music.example:8443/nd", server: "https://music.example:8443/nd", userInfo: "u:p@ss" },
    { typed: "http://user@127.0.0.1:4533/", server: "http://127.0.0.1:4533/", userInfo: "user" },
    { typed: "HTTPS://Proxy%40Co:x@Host/a?b#c", server: "HTTPS://Host/a?b#c", userInfo: "Proxy%40Co:x" },
    { typed: "https://music.example/path@x", server: "https://music.example/path@x", userInfo: "" },
    { typed: "https://music.example?to=a@b", server: "https://music.example?to=a@b", userInfo: "" },
    { typed: "https://music.example#a@b", server: "https://music.example#a@b", userInfo: "" },
    { typed: "https://music.example", server: "https://music.example", userInfo: "" },
    { typed: "music.example:4533", server: "music.example:4533", userInfo: "" },
    { typed: "", server: "", userInfo: "" },
  ];
  it.each(cases)("$typed", ({ typed, server, userInfo }) => {
    expect(splitUserInfo(typed)).toEqual({ server, userInfo });
    expect(withUserInfo(server, userInfo)).toBe(userInfo ? typed : server);
  });

  it("an empty user information part goes without a trace", () => {
    expect(splitUserInfo("https://@music.example")).toEqual({ server: "https://music.example", userInfo: "" });
  });

  it("compares servers as before", () => {
    expect(sameServer("https://Music.example//", "https://music.example")).toBe(true);
  });
});
