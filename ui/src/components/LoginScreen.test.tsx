import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { flush, held, installDomHost, type Reply } from "../test-dom-host";
import LoginScreen from "./LoginScreen";

afterEach(cleanup);

afterEach(() => vi.restoreAllMocks());

const fill = (label: string, value: string) => fireEvent.input(screen.getByLabelText(label), { target: { value } });
const submit = () => fireEvent.submit(document.querySelector("form.login-card")!);

describe("LoginScreen", () => {
  it("draws the card with its heading, texts, fields and button", () => {
    installDomHost(() => ({ ok: null }));
    render(() => <LoginScreen onLoggedIn={() => {}} />);
    const card = document.querySelector(".login-wrap > form.login-card")!;
    expect(card).not.toBeNull();
    const logo = card.querySelector("h1.login-logo")!;
    expect(logo.querySelector(".logo-mark.logo-mark-lg")!.getAttribute("aria-hidden")).toBe("true");
    expect(logo.textContent).toBe("Lumisong");
    expect(logo.querySelector(".accent-text")!.textContent).toBe("song");
    expect(card.querySelector(".login-sub")!.textContent).toBe("Connect to your Navidrome server");
    const fields = [...card.querySelectorAll("label")].map((label) => {
      const input = label.querySelector("input")!;
      return [label.firstChild!.textContent!.trim(), input.type, input.required];
    });
    expect(fields).toEqual([
      ["Server URL", "url", true],
      ["Username", "text", true],
      ["Password", "password", true],
    ]);
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).placeholder).toMatch(/^https:\/\//);
    const button = card.querySelector("button.btn-accent") as HTMLButtonElement;
    expect([button.type, button.textContent, button.disabled]).toEqual(["submit", "Connect", false]);
    expect(card.querySelector(".login-error")).toBeNull();
  });

  it("leaves an empty or non-address form to the web view's own check", () => {
    installDomHost(() => ({ ok: null }));
    render(() => <LoginScreen onLoggedIn={() => {}} />);
    const form = document.querySelector("form.login-card") as HTMLFormElement;
    expect(form.checkValidity()).toBe(false);
    fill("Server URL", "not a url");
    fill("Username", "demo");
    fill("Password", "demo");
    expect(form.checkValidity()).toBe(false);
    fill("Server URL", "http://127.0.0.1:4533");
    expect(form.checkValidity()).toBe(true);
  });

  it("signs in with the server trimmed of blanks and every final slash, the user trimmed, the password as typed", async () => {
    const calls = installDomHost(() => ({ ok: null }));
    const loggedIn = vi.fn();
    render(() => <LoginScreen onLoggedIn={loggedIn} />);
    fill("Server URL", "  https://x.example//  ");
    fill("Username", " demo ");
    fill("Password", " pw ");
    submit();
    await flush();
    const login = { server: "https://x.example", username: "demo", password: " pw " };
    expect(calls.filter((call) => call.cmd === "nd_login")).toEqual([{ cmd: "nd_login", args: login }]);
    expect(loggedIn).toHaveBeenCalledWith(login);
  });

  it("never shows a saved login's user information, and signs in with it while its address stands", async () => {
    const calls = installDomHost(() => ({ ok: null }));
    const loggedIn = vi.fn();
    const initial = { server: "https://music.example", username: "u", password: "pw", userInfo: "proxy:s3cret" };
    render(() => <LoginScreen initial={initial} onLoggedIn={loggedIn} />);
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("https://music.example");
    submit();
    await flush();
    const login = { server: "https://proxy:s3cret@music.example", username: "u", password: "pw" };
    expect(calls.filter((call) => call.cmd === "nd_login")).toEqual([{ cmd: "nd_login", args: login }]);
    expect(loggedIn).toHaveBeenLastCalledWith(login);
    fill("Server URL", "https://other.example");
    submit();
    await flush();
    expect(loggedIn).toHaveBeenLastCalledWith({ ...login, server: "https://other.example" });
  });

  it("is busy while signing in: one request for repeated submits, the button disabled", async () => {
    const answer = held<Reply>();
    const calls = installDomHost((call) => (call.cmd === "nd_login" ? answer.promise : { ok: null }));
    const loggedIn = vi.fn();
    render(() => <LoginScreen initial={{ server: "http://h", username: "u", password: "p" }} onLoggedIn={loggedIn} />);
    submit();
    submit();
    await flush();
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(["Connecting…", true]);
    expect(calls.filter((call) => call.cmd === "nd_login")).toHaveLength(1);
    answer.resolve({ ok: null });
    await flush();
    expect([button.textContent, button.disabled]).toEqual(["Connect", false]);
    expect(loggedIn).toHaveBeenCalledTimes(1);
  });

  it("shows a failure's text as text after the button and keeps what was typed", async () => {
    const text = "server error: Wrong username or password <b>x</b>";
    installDomHost((call) => (call.cmd === "nd_login" ? { error: text } : { ok: null }));
    const loggedIn = vi.fn();
    render(() => <LoginScreen initial={{ server: "http://h", username: "u", password: "p" }} onLoggedIn={loggedIn} />);
    submit();
    await flush();
    const error = document.querySelector("p.login-error")!;
    expect(error.textContent).toBe(text);
    expect(error.querySelector("b")).toBeNull();
    expect(error.previousElementSibling!.tagName).toBe("BUTTON");
    expect(loggedIn).not.toHaveBeenCalled();
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("p");
    expect(screen.getByRole("button").textContent).toBe("Connect");
  });

  const saved = { server: "http://s", username: "me", password: "secret" };
  it.each([
    { name: "a saved login and no hint", initial: saved, hint: null, shown: ["http://s", "me", "secret"] },
    {
      name: "a hint for the saved server",
      initial: saved,
      hint: { server: "http://s/", username: "demo" },
      shown: ["http://s", "me", "secret"],
    },
    {
      name: "a hint for another server",
      initial: saved,
      hint: { server: "http://127.0.0.1:9", username: "demo" },
      shown: ["http://127.0.0.1:9", "demo", ""],
    },
    {
      name: "a hint without a user for another server",
      initial: saved,
      hint: { server: "http://t", username: null },
      shown: ["http://t", "", ""],
    },
  ])("opens with $name showing the right server, user and password", async ({ initial, hint, shown }) => {
    const calls = installDomHost((call) => ({ ok: call.cmd === "plugin:app|sign_in_hint" ? hint : null }));
    render(() => <LoginScreen initial={initial} onLoggedIn={() => {}} />);
    await flush();
    const values = ["Server URL", "Username", "Password"].map(
      (label) => (screen.getByLabelText(label) as HTMLInputElement).value,
    );
    expect(values).toEqual(shown);
    expect(calls.map((call) => call.cmd)).toEqual(["plugin:app|sign_in_hint"]);
  });

  it("keeps what the user typed before the host's hint arrives", async () => {
    const hint = held<Reply>();
    installDomHost(() => hint.promise);
    render(() => <LoginScreen initial={saved} onLoggedIn={() => {}} />);
    fill("Password", "typed");
    hint.resolve({ ok: { server: "http://other", username: "demo" } });
    await flush();
    const values = ["Server URL", "Username", "Password"].map(
      (label) => (screen.getByLabelText(label) as HTMLInputElement).value,
    );
    expect(values).toEqual(["http://other", "demo", "typed"]);
  });

  it("without a saved login takes the host's suggested server and user", async () => {
    installDomHost((call) => ({
      ok: call.cmd === "plugin:app|sign_in_hint" ? { server: "http://127.0.0.1:9", username: "demo" } : null,
    }));
    render(() => <LoginScreen onLoggedIn={() => {}} />);
    await flush();
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("http://127.0.0.1:9");
    expect((screen.getByLabelText("Username") as HTMLInputElement).value).toBe("demo");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
  });
});
