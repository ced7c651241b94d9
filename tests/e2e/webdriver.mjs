// A small W3C WebDriver client over fetch, enough for the window tests.

const NUDGE_PAINTS = `
  const dot = document.createElement("div");
  dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01";
  document.documentElement.appendChild(dot);
  let frame = 0;
  const step = () => {
    dot.style.background = frame % 2 ? "#000" : "#fff";
    if (++frame < 90) requestAnimationFrame(step);
    else dot.remove();
  };
  requestAnimationFrame(step);`;

export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`webdriver ${method} ${path}: HTTP ${response.status}: ${text.slice(0, 200)}`);
    }
    if (!response.ok || (json.value && json.value.error)) {
      const error = new Error(`webdriver ${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
      error.webdriver = json.value?.error;
      throw error;
    }
    return json.value;
  }

  async start(capabilities) {
    const value = await this.request("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    this.session = value.sessionId;
    return value.capabilities;
  }

  path(suffix) {
    return `/session/${this.session}${suffix}`;
  }

  // Runs `script` in the page; its last statement's value is the result.
  execute(script, args = []) {
    return this.request("POST", this.path("/execute/sync"), { script, args });
  }

  // Runs `script` with a callback as its last argument.
  executeAsync(script, args = []) {
    return this.request("POST", this.path("/execute/async"), { script, args });
  }

  async find(css) {
    const element = await this.request("POST", this.path("/element"), { using: "css selector", value: css });
    return Object.values(element)[0];
  }

  // A real click, as the user's: it counts as a user gesture in the page.
  async click(css) {
    const element = await this.find(css);
    return this.request("POST", this.path(`/element/${element}/click`), {});
  }

  // Scripts run in the frame the element shows from now on; null: in the
  // page again.
  async switchToFrame(css) {
    const id = css === null ? null : { "element-6066-11e4-a52e-4f735466cecf": await this.find(css) };
    return this.request("POST", this.path("/frame"), { id });
  }

  navigate(url) {
    return this.request("POST", this.path("/url"), { url });
  }

  url() {
    return this.request("GET", this.path("/url"));
  }

  title() {
    return this.request("GET", this.path("/title"));
  }

  windowRect() {
    return this.request("GET", this.path("/window/rect"));
  }

  setWindowRect(rect) {
    return this.request("POST", this.path("/window/rect"), rect);
  }

  // WebKit answers a screenshot after the page's next paint; a page that
  // stands still (paused, nothing animating) may not paint again when drawn
  // without GL, so a short run of frames changes one invisible pixel.
  async screenshot() {
    await this.execute(NUDGE_PAINTS).catch(() => {});
    return Buffer.from(await this.request("GET", this.path("/screenshot")), "base64");
  }

  async setTimeouts(timeouts) {
    return this.request("POST", this.path("/timeouts"), timeouts);
  }

  async stop() {
    if (!this.session) return;
    const session = this.session;
    this.session = null;
    await this.request("DELETE", `/session/${session}`).catch(() => {});
  }
}
