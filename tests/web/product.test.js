// The page as the real desktop client serves it (`orva-vpn-gui --serve`), with its real
// token and API. The tunnel service need not run: the page must then say so.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { launchBrowser } = require("./support/browser");
const { readView, sleep } = require("./support/page");
const { TEXTS } = require("./support/texts");

const GUI = process.env.ORVA_GUI || path.resolve(__dirname, "..", "..", "build", "linux", "src", "orva-vpn-gui");
const present = fs.existsSync(GUI);

describe("the real desktop client's page", { skip: present ? false : "no product binary at " + GUI }, () => {
  let proc;
  let home;
  let address; // "http://127.0.0.1:PORT/?token=TOKEN"
  let browser;

  before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), "orva-web-home-"));
    const env = Object.assign({}, process.env, { HOME: home, XDG_CONFIG_HOME: path.join(home, ".config") });
    proc = spawn(GUI, ["--serve"], { env, stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    address = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no address printed; stderr: " + err)), 20000);
      proc.stderr.on("data", (d) => {
        err += d;
        const m = /serving at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}) \(--serve, no window\)/.exec(err);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
      proc.on("exit", (code) => reject(new Error("exited with " + code + ": " + err)));
    });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (proc && proc.exitCode === null) {
      proc.kill("SIGTERM");
      await new Promise((r) => proc.once("exit", r));
    }
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  async function open(t, url, lang) {
    const context = await browser.newContext({ viewport: { width: 480, height: 860 }, locale: lang === "it" ? "it-IT" : "en-US" });
    t.after(() => context.close());
    const page = await context.newPage();
    const errors = [];
    const api = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("request", (r) => {
      if (new URL(r.url()).pathname.startsWith("/api/")) api.push(r.url());
    });
    t.after(() => assert.deepEqual(errors, []));
    await page.goto(url, { waitUntil: "domcontentloaded" });
    const view = () => page.evaluate(readView);
    const until = async (pred, what) => {
      const end = Date.now() + 15000;
      for (;;) {
        const v = await view();
        if (pred(v)) return v;
        if (Date.now() > end) assert.fail("timed out waiting for " + what + ": " + JSON.stringify(v));
        await sleep(50);
      }
    };
    return { page, view, until, api };
  }

  test("serves the page and its files with their types, and the Linux texts", async () => {
    const base = address.slice(0, address.indexOf("/?"));
    const types = {};
    for (const name of ["/", "/app.js", "/app.css"]) {
      const res = await fetch(base + name);
      assert.equal(res.status, 200, name);
      types[name] = res.headers.get("content-type");
      if (name === "/") assert.match(await res.text(), /<html lang="en" data-platform="linux">/);
    }
    assert.deepEqual(types, {
      "/": "text/html; charset=utf-8",
      "/app.js": "text/javascript; charset=utf-8",
      "/app.css": "text/css; charset=utf-8",
    });
  });

  test("with its token the page loads the settings, polls and warns about the environment", async (t) => {
    const base = address.slice(0, address.indexOf("/?"));
    const token = address.slice(address.indexOf("token=") + 6);
    const cfg = await (await fetch(base + "/api/config", { headers: { Authorization: "Bearer " + token } })).json();
    const status = await (await fetch(base + "/api/status", { headers: { Authorization: "Bearer " + token } })).json();
    const expected = cfg.service === false ? "err.noService" : cfg.openconnect === false ? "err.noOpenconnect" : cfg.keyring === false ? "err.noKeyring" : null;

    const h = await open(t, address, "en");
    const v = await h.until((v) => v.state !== "loading", "the first rendering");
    assert.equal(v.state, status.state || "disconnected");
    assert.equal(v.nodeEmpty, true, "a fresh configuration folder holds no server");
    assert.equal(v.hint, "Tap to set up");
    if (expected) assert.deepEqual(v.banner, { kind: "banner banner--error", text: TEXTS.linux.en[expected] });
    else assert.equal(v.banner, null);

    // Not configured: the ring opens the settings; a first save without a password is refused on the page.
    await h.page.click("#ring");
    await h.until((v) => v.configOpen, "the settings dialog");
    await h.page.fill("#server", "vpn.example.com");
    await h.page.fill("#username", "jdoe");
    await h.page.click('#configForm button[type="submit"]');
    const w = await h.until((v) => v.banner && v.banner.kind === "banner banner--warn", "the password warning");
    assert.equal(w.banner.text, "Enter your AD password.");
  });

  test("a wrong token: the API refuses the settings and the page says so", async (t) => {
    const wrong = address.replace(/token=([0-9a-f])/, (m, c) => "token=" + (c === "0" ? "1" : "0"));
    const h = await open(t, wrong, "it");
    const v = await h.until((v) => v.banner !== null, "the refusal");
    assert.deepEqual(v.banner, { kind: "banner banner--error", text: "Impossibile leggere la configurazione: unauthorized" });
  });

  test("without a token nothing is asked of the API", async (t) => {
    const base = address.slice(0, address.indexOf("?"));
    const h = await open(t, base, "en");
    const v = await h.until((v) => v.banner !== null, "the token banner");
    assert.deepEqual(v.banner, { kind: "banner banner--error", text: TEXTS.linux.en["err.token"] });
    await sleep(1500); // more than one poll period
    assert.deepEqual(h.api, []);
    assert.equal((await h.view()).state, "loading");
  });
});
