// The settings dialog: how it opens from the settings record, and saving.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const { useSuite } = require("./support/suite");
const { TEXTS } = require("./support/texts");

const T = TEXTS.windows;

function fields(h) {
  return h.page.evaluate(() => ({
    server: document.getElementById("server").value,
    username: document.getElementById("username").value,
    password: document.getElementById("password").value,
    servercert: document.getElementById("servercert").value,
    advanced: document.getElementById("advanced").open,
    hint: document.getElementById("passwordHint").textContent,
    focus: document.activeElement && document.activeElement.id,
  }));
}

async function fill(h, values) {
  for (const [id, value] of Object.entries(values)) await h.page.fill("#" + id, value);
}

const save = (h) => h.page.click('#configForm button[type="submit"]');

describe("opening the settings", () => {
  const s = useSuite();

  const openings = [
    {
      name: "all set: fields filled, password empty, keep-hint, focus on the password",
      cfg: { server: "vpn.example.com", username: "jdoe", serverCert: "", hasPassword: true },
      want: { server: "vpn.example.com", username: "jdoe", password: "", servercert: "", advanced: false, hint: T.en["config.passwordKeep"], focus: "password" },
    },
    {
      name: "a pin opens the advanced section",
      cfg: { server: "vpn.example.com", username: "jdoe", serverCert: "pin-sha256:AbC=", hasPassword: false },
      want: { servercert: "pin-sha256:AbC=", advanced: true, hint: T.en["config.keyringNote"], focus: "password" },
    },
    {
      name: "no server: focus on the server",
      cfg: { server: "", username: "jdoe", hasPassword: false },
      want: { server: "", username: "jdoe", focus: "server" },
    },
    {
      name: "no user name: focus on the user name",
      cfg: { server: "vpn.example.com", username: "", hasPassword: false },
      want: { username: "", focus: "username" },
    },
  ];
  for (const o of openings) {
    test(o.name, async (t) => {
      Object.assign(s.stub.config, o.cfg);
      const h = await s.open(t);
      await h.started();
      await h.page.click("#node");
      await h.until((v) => v.configOpen);
      const f = await fields(h);
      const got = Object.fromEntries(Object.keys(o.want).map((k) => [k, f[k]]));
      assert.deepEqual(got, o.want);
    });
  }

  test("without a settings record every field is empty", async (t) => {
    s.stub.on("GET /api/config", () => ({ status: 500, json: { error: "x" } }));
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    const f = await fields(h);
    assert.deepEqual(f, { server: "", username: "", password: "", servercert: "", advanced: false, hint: T.en["config.keyringNote"], focus: "server" });
  });

  test("the controller never closes the advanced section it finds open", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    await h.page.click("#advanced summary");
    await h.page.keyboard.press("Escape");
    await h.page.click("#node");
    assert.equal((await fields(h)).advanced, true);
  });

  test("the password typed earlier is gone at the next opening", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    await h.page.fill("#password", "secret");
    await h.page.mouse.click(240, 845);
    await h.page.click("#node");
    assert.equal((await fields(h)).password, "");
  });
});

describe("saving the settings", () => {
  const s = useSuite();

  test("sends trimmed server, user name and pin and the password exactly as typed, in order", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    await h.page.click("#advanced summary");
    await fill(h, { server: "  vpn  ", username: "\tjdoe ", password: "  p w  ", servercert: " pin-sha256:xyz= " });
    await save(h);
    await h.until((v) => !v.configOpen, "the dialog to close");
    const [req] = s.stub.apiRequests("POST /api/config");
    assert.equal(req.body, '{"server":"vpn","username":"jdoe","password":"  p w  ","serverCert":"pin-sha256:xyz="}');
    assert.equal(req.headers.authorization, "Bearer " + s.stub.token);
    assert.equal(req.headers["content-type"], "application/json");
  });

  test("with a stored password an empty field is sent as an empty password", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    await save(h);
    await h.until((v) => !v.configOpen);
    const [req] = s.stub.apiRequests("POST /api/config");
    assert.deepEqual(req.json, { server: "vpn.example.com", username: "jdoe", password: "", serverCert: "" });
  });

  const refusedOnPage = [
    { name: "an empty server", cfg: {}, values: { server: "" }, key: "err.serverUser" },
    { name: "a server of blanks", cfg: {}, values: { server: "   " }, key: "err.serverUser" },
    { name: "an empty user name", cfg: {}, values: { username: "" }, key: "err.serverUser" },
    { name: "a user name of blanks", cfg: {}, values: { username: " \t " }, key: "err.serverUser" },
    { name: "a first setup without a password", cfg: { hasPassword: false }, values: { password: "" }, key: "err.password" },
    { name: "no settings record and no password", cfg: null, values: { server: "vpn", username: "me", password: "" }, key: "err.password" },
  ];
  for (const r of refusedOnPage) {
    for (const lang of ["en", "it"]) {
      test(`${r.name} is refused on the page (${lang})`, async (t) => {
        if (r.cfg === null) s.stub.on("GET /api/config", () => ({ status: 500, json: { error: "x" } }));
        else Object.assign(s.stub.config, r.cfg);
        const h = await s.open(t, { lang });
        await h.started();
        await h.page.click("#node");
        await fill(h, Object.assign({ password: "typed" }, r.values));
        await save(h);
        const v = await h.until((v) => v.banner && v.banner.kind === "banner banner--warn", "the warning");
        assert.equal(v.banner.text, T[lang][r.key]);
        assert.equal(v.configOpen, true);
        assert.equal(s.stub.apiRequests("POST /api/config").length, 0);
      });
    }
  }

  test("a first setup with a password succeeds; the page then counts as configured", async (t) => {
    Object.assign(s.stub.config, { server: "", username: "", hasPassword: false, configured: false });
    const h = await s.open(t);
    let v = await h.started();
    assert.equal(v.hint, "Tap to set up");
    await h.page.click("#ring");
    await fill(h, { server: "gw.corp.test", username: "anna", password: "pw" });
    await h.page.keyboard.press("Enter"); // Enter in a field saves
    v = await h.until((v) => !v.configOpen, "the dialog to close");
    assert.deepEqual(v.banner, { kind: "banner banner--info", text: "Settings saved." });
    assert.deepEqual([v.hint, v.host, v.nodeEmpty, v.nodeLabel], ["Tap to connect", "gw.corp.test", false, "Settings — gw.corp.test"]);
    assert.equal(await h.page.inputValue("#password"), "");
    // The saved record is what the page goes by now: a tap asks for the code.
    await h.page.click("#ring");
    await h.until((v) => v.otpOpen);
  });

  test("the saved banner stays across polls until the state changes", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    await save(h);
    await h.until((v) => v.banner !== null);
    await h.pollOnce();
    await h.pollOnce();
    let v = await h.settle();
    assert.deepEqual(v.banner, { kind: "banner banner--info", text: "Settings saved." });
    s.stub.status = { state: "connecting" };
    v = await h.pollOnce((v) => v.state === "connecting");
    assert.equal(v.banner, null);
  });

  test("a save re-renders the last status with the new record at once", async (t) => {
    s.stub.status = { state: "error", error: "gone" };
    Object.assign(s.stub.config, { hasPassword: false });
    const h = await s.open(t, { lang: "it" });
    let v = await h.started();
    assert.equal(v.hint, "Tocca per configurare");
    await h.page.click("#node");
    await fill(h, { password: "pw" });
    await save(h);
    v = await h.until((v) => !v.configOpen);
    assert.equal(v.hint, "Tocca per connetterti");
    assert.equal(v.state, "error");
    assert.deepEqual(v.banner, { kind: "banner banner--info", text: "Impostazioni salvate." });
  });

  const failures = [
    { answer: { status: 400, json: { error: "invalid server: must not contain spaces" } }, text: "invalid server: must not contain spaces" },
    { answer: { status: 500, json: { error: "the settings were saved but the password was not: keyring write failed: locked" } }, text: "the settings were saved but the password was not: keyring write failed: locked" },
    { answer: { status: 400, json: { error: "nothing was saved: the stored password could not be moved to the new username — enter the password and save again" } }, text: "nothing was saved: the stored password could not be moved to the new username — enter the password and save again" },
    { answer: { status: 502, raw: "" }, text: "error 502" },
  ];
  for (const f of failures) {
    test(`a refused save (${f.answer.status}) shows ${JSON.stringify(f.text.slice(0, 30))}… and keeps everything typed`, async (t) => {
      s.stub.on("POST /api/config", () => f.answer);
      const h = await s.open(t);
      await h.started();
      await h.page.click("#node");
      await fill(h, { server: "new.example.com", username: "other", password: "pw1" });
      await save(h);
      const v = await h.until((v) => v.banner && v.banner.kind === "banner banner--error", "the error");
      assert.equal(v.banner.text, f.text);
      assert.equal(v.configOpen, true);
      const got = await fields(h);
      assert.deepEqual([got.server, got.username, got.password], ["new.example.com", "other", "pw1"]);
      assert.equal(v.host, "vpn.example.com", "the old record still rules");
    });
  }

  test("markup in a message is shown as text", async (t) => {
    s.stub.on("POST /api/config", () => ({ status: 400, json: { error: '<img src=x onerror="document.title=1">bad' } }));
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    await save(h);
    const v = await h.until((v) => v.banner && v.banner.kind === "banner banner--error");
    assert.equal(v.banner.text, '<img src=x onerror="document.title=1">bad');
    assert.equal(await h.page.$$eval("#banner *", (e) => e.length), 0);
  });

  test("server names from the API are shown as text too", async (t) => {
    s.stub.config.server = "<b>vpn</b>";
    s.stub.status = { state: "connected", server: "<i>gw</i>", ip: "<u>ip</u>" };
    const h = await s.open(t);
    const v = await h.until((v) => v.state === "connected");
    assert.equal(v.host, "<i>gw</i>");
    assert.equal(v.session, "Session 00:00:00 · <u>ip</u>");
    assert.equal(v.nodeLabel, "Settings — <b>vpn</b>");
    assert.equal(await h.page.$$eval(".readout b, .readout i, .readout u", (e) => e.length), 0);
  });
});
