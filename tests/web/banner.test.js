// Start-up and the banner: no token, a failed settings load, the environment warnings,
// and when the banner is raised and cleared by renderings.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const { useSuite } = require("./support/suite");
const { TEXTS } = require("./support/texts");

const T = TEXTS.windows;
const ERROR = "banner banner--error";
const INFO = "banner banner--info";

describe("start-up without a token", () => {
  const s = useSuite();

  for (const [name, token] of [
    ["no token parameter", null],
    ["an empty token", ""],
  ]) {
    for (const lang of ["en", "it"]) {
      test(`${name} (${lang}): only the token banner, nothing loaded or polled`, async (t) => {
        const h = await s.open(t, { token, lang });
        let v = await h.until((v) => v.banner !== null, "the token banner");
        assert.deepEqual(v.banner, { kind: ERROR, text: T[lang]["err.token"] });
        for (let i = 0; i < 3; i++) await h.tick();
        v = await h.settle();
        assert.equal(s.stub.requests.length, 0, "no API request");
        assert.equal(v.state, "loading");
        assert.equal(v.ring, "···");
        assert.equal(v.nodeEmpty, true);
        assert.equal(v.name, T[lang]["node.unconfigured"]);
      });
    }
  }

  test("the controls still open the dialogs, and the API's refusal shows", async (t) => {
    const h = await s.open(t, { token: null });
    await h.until((v) => v.banner !== null);
    await h.page.click("#ring");
    let v = await h.until((v) => v.configOpen, "the settings dialog");
    assert.deepEqual(v.banner, { kind: INFO, text: T.en["note.setup"] });
    await h.page.fill("#server", "vpn.example.com");
    await h.page.fill("#username", "jdoe");
    await h.page.fill("#password", "secret");
    await h.page.click('#configForm button[type="submit"]');
    v = await h.until((v) => v.banner && v.banner.kind === ERROR, "the refusal");
    assert.equal(v.banner.text, "unauthorized");
    assert.equal(v.configOpen, true);
    const [req] = s.stub.apiRequests("POST /api/config");
    assert.match(req.headers.authorization, /^Bearer ?$/); // the parser drops trailing blanks
  });
});

describe("start-up with a token", () => {
  const s = useSuite();

  test("loads the settings once, then polls at once and once per period, all with the token", async (t) => {
    const h = await s.open(t);
    await h.started();
    assert.deepEqual(
      s.stub.requests.map((r) => r.method + " " + r.path),
      ["GET /api/config", "GET /api/status"],
    );
    await h.pollOnce();
    await h.pollOnce();
    assert.equal(s.stub.apiRequests("GET /api/status").length, 3);
    assert.equal(s.stub.apiRequests("GET /api/config").length, 1);
    for (const r of s.stub.requests) {
      assert.equal(r.headers.authorization, "Bearer " + s.stub.token);
      assert.equal(r.headers["content-type"], "application/json");
      assert.equal(r.body, "");
    }
  });

  test("the token is read from the address whatever else it holds", async (t) => {
    const h = await s.open(t, { token: s.stub.token + "&x=1" });
    // "&" is encoded, so the token as given is wrong: the API refuses the settings load.
    let v = await h.until((v) => v.banner !== null);
    assert.deepEqual(v.banner, { kind: ERROR, text: "Could not read configuration: unauthorized" });
    await h.page.goto(s.stub.origin + "/?x=1&token=" + s.stub.token + "&y=2", { waitUntil: "domcontentloaded" });
    v = await h.started();
    assert.equal(v.banner, null);
    assert.equal(v.host, "vpn.example.com");
  });

  const loadFailures = [
    { name: "a refusal with a message", answer: { status: 401, json: { error: "unauthorized" } }, en: "Could not read configuration: unauthorized", it: "Impossibile leggere la configurazione: unauthorized" },
    { name: "an error without a body", answer: { status: 502, raw: "" }, en: "Could not read configuration: error 502", it: "Impossibile leggere la configurazione: error 502" },
    { name: "an error whose body is not JSON", answer: { status: 500, raw: "<html>oops</html>", type: "text/html" }, en: "Could not read configuration: error 500", it: "Impossibile leggere la configurazione: error 500" },
    { name: "an error with an empty message", answer: { status: 503, json: { error: "" } }, en: "Could not read configuration: error 503", it: "Impossibile leggere la configurazione: error 503" },
  ];
  for (const f of loadFailures) {
    for (const lang of ["en", "it"]) {
      test(`settings load fails with ${f.name} (${lang}): banner, unconfigured look, polling all the same`, async (t) => {
        s.stub.on("GET /api/config", () => f.answer);
        const h = await s.open(t, { lang });
        const v = await h.until((v) => v.state !== "loading", "the first rendering");
        assert.deepEqual(v.banner, { kind: ERROR, text: f[lang] });
        assert.equal(v.nodeEmpty, true);
        assert.equal(v.hint, T[lang]["hint.setup"]);
        assert.equal(v.ring, T[lang]["ring.disconnected"]);
      });
    }
  }

  test("settings load that gets no answer at all shows the browser's message", async (t) => {
    s.stub.on("GET /api/config", () => ({ destroy: true }));
    const h = await s.open(t);
    const v = await h.until((v) => v.state !== "loading");
    assert.equal(v.banner.kind, ERROR);
    assert.match(v.banner.text, /^Could not read configuration: \S/);
  });

  const warnings = [
    { flags: { service: true, openconnect: true, keyring: true }, key: null },
    { flags: { service: false, openconnect: false, keyring: false }, key: "err.noService" },
    { flags: { service: false, openconnect: true, keyring: true }, key: "err.noService" },
    { flags: { service: true, openconnect: false, keyring: false }, key: "err.noOpenconnect" },
    { flags: { service: true, openconnect: true, keyring: false }, key: "err.noKeyring" },
  ];
  for (const w of warnings) {
    test(`environment ${JSON.stringify(w.flags)} → ${w.key || "no warning"}`, async (t) => {
      Object.assign(s.stub.config, w.flags);
      const h = await s.open(t);
      await h.started();
      const v = await h.settle();
      assert.deepEqual(v.banner, w.key ? { kind: ERROR, text: T.en[w.key] } : null);
    });
  }

  test("a start-up warning outlives the first answers and goes at the first change of state", async (t) => {
    s.stub.config.openconnect = false;
    const h = await s.open(t);
    let v = await h.started();
    assert.equal(v.banner.text, T.en["err.noOpenconnect"]);
    v = await h.pollOnce();
    v = await h.pollOnce();
    v = await h.settle();
    assert.equal(v.banner && v.banner.text, T.en["err.noOpenconnect"]);
    s.stub.status = { state: "connecting" };
    v = await h.pollOnce((v) => v.state === "connecting");
    assert.equal(v.banner, null);
    assert.equal(v.bannerText, "");
  });

  test("the service already in error at start-up raises its message", async (t) => {
    s.stub.status = { state: "error", error: "openconnect exited: authentication failed" };
    const h = await s.open(t);
    const v = await h.started();
    assert.deepEqual(v.banner, { kind: ERROR, text: "openconnect exited: authentication failed" });
  });

  test("an error without a message raises the interrupted text", async (t) => {
    s.stub.status = { state: "error", error: "" };
    const h = await s.open(t, { lang: "it" });
    const v = await h.started();
    assert.deepEqual(v.banner, { kind: ERROR, text: "Connessione interrotta" });
  });

  test("an error on top of a start-up warning replaces it", async (t) => {
    s.stub.config.keyring = false;
    s.stub.status = { state: "error", error: "boom" };
    const h = await s.open(t);
    const v = await h.started();
    assert.deepEqual(v.banner, { kind: ERROR, text: "boom" });
  });

  test("two error answers in a row raise the banner once; disconnected then clears it", async (t) => {
    s.stub.status = { state: "connected" };
    const h = await s.open(t);
    await h.until((v) => v.state === "connected");
    s.stub.status = { state: "error", error: "first failure" };
    let v = await h.pollOnce((v) => v.state === "error");
    assert.equal(v.banner.text, "first failure");
    s.stub.status = { state: "error", error: "second failure", uptime: 1 };
    await h.pollOnce();
    v = await h.settle();
    assert.equal(v.banner.text, "first failure");
    s.stub.status = { state: "disconnected" };
    v = await h.pollOnce((v) => v.state === "disconnected");
    assert.equal(v.banner, null);
  });

  test("a state that repeats leaves any banner alone; a change of state clears it", async (t) => {
    // Tapping the ring while not configured raises an info banner (and opens settings).
    s.stub.config.hasPassword = false;
    const h = await s.open(t);
    await h.started();
    await h.page.click("#ring");
    await h.page.keyboard.press("Escape");
    let v = await h.until((v) => v.banner && v.banner.kind === INFO && !v.configOpen);
    await h.pollOnce();
    v = await h.settle();
    assert.deepEqual(v.banner, { kind: INFO, text: T.en["note.setup"] });
    s.stub.status = { state: "connected" };
    v = await h.pollOnce((v) => v.state === "connected");
    assert.equal(v.banner, null);
  });
});
