// The one-time-code dialog, the ring and the node panel: cells, connect, disconnect.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const { useSuite } = require("./support/suite");
const { deferred } = require("./support/stub");
const { TEXTS } = require("./support/texts");

const T = TEXTS.windows;

async function openOtp(h) {
  await h.page.click("#ring");
  return h.until((v) => v.otpOpen && v.focus === "1", "the code dialog with cell 1 focused");
}

// Fills the cells directly (as autofill would) without any events.
const setCells = (h, values) =>
  h.page.evaluate((values) => {
    document.querySelectorAll(".otp__cell").forEach((c, i) => {
      c.value = values[i];
    });
  }, values);

const focusCell = (h, pos) => h.page.focus(`.otp__cell[aria-label="${pos}"]`);

// A paste event carrying the text, as the browser sends for Ctrl+V; gives whether the
// page let the browser's own paste go ahead.
const paste = (h, pos, text) =>
  h.page.evaluate(
    ([pos, text]) => {
      const cell = document.querySelector(`.otp__cell[aria-label="${pos}"]`);
      cell.focus();
      const data = new DataTransfer();
      data.setData("text/plain", text);
      return cell.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    },
    [pos, text],
  );

describe("code cells", () => {
  const s = useSuite();

  test("typing a digit fills the cell and moves on; the sixth keeps the focus", async (t) => {
    const h = await s.open(t);
    await h.started();
    await openOtp(h);
    await h.page.keyboard.type("482913");
    const v = await h.view();
    assert.deepEqual(v.cells, ["4", "8", "2", "9", "1", "3"]);
    assert.equal(v.focus, "6");
  });

  test("a typed non-digit is dropped and the focus stays", async (t) => {
    const h = await s.open(t);
    await h.started();
    await openOtp(h);
    await h.page.keyboard.type("a");
    let v = await h.view();
    assert.deepEqual([v.cells[0], v.focus], ["", "1"]);
    await h.page.keyboard.type("7-");
    v = await h.view();
    assert.deepEqual([v.cells[0], v.cells[1], v.focus], ["7", "", "2"]);
  });

  const inputs = [
    // what lands in the cell at once (autofill, IME) → its content and the focus after
    { pos: 2, value: "5a7", cell: "7", focus: "3" },
    { pos: 2, value: "x", cell: "", focus: "2" },
    { pos: 6, value: "89", cell: "9", focus: "6" },
    { pos: 3, value: "٣", cell: "", focus: "3" }, // a digit of another script is no digit 0 to 9
  ];
  for (const c of inputs) {
    test(`input ${JSON.stringify(c.value)} in cell ${c.pos} leaves ${JSON.stringify(c.cell)}, focus on ${c.focus}`, async (t) => {
      const h = await s.open(t);
      await h.started();
      await openOtp(h);
      await focusCell(h, c.pos);
      await h.page.evaluate(
        ([pos, value]) => {
          const cell = document.querySelector(`.otp__cell[aria-label="${pos}"]`);
          cell.value = value;
          cell.dispatchEvent(new Event("input", { bubbles: true }));
        },
        [c.pos, c.value],
      );
      const v = await h.view();
      assert.deepEqual([v.cells[c.pos - 1], v.focus], [c.cell, c.focus]);
    });
  }

  const keys = [
    // cells before, focused cell, key → cells after, focus after
    { before: ["1", "2", "3", "", "", ""], at: 4, key: "Backspace", after: ["1", "2", "", "", "", ""], focus: "3" },
    { before: ["", "", "", "", "", ""], at: 1, key: "Backspace", after: ["", "", "", "", "", ""], focus: "1" },
    { before: ["1", "2", "3", "4", "", ""], at: 4, key: "Backspace", after: ["1", "2", "3", "", "", ""], focus: "4" },
    { before: ["1", "2", "3", "4", "5", "6"], at: 6, key: "Backspace", after: ["1", "2", "3", "4", "5", ""], focus: "6" },
    { before: ["1", "2", "3", "", "", ""], at: 3, key: "ArrowLeft", after: ["1", "2", "3", "", "", ""], focus: "2" },
    { before: ["", "", "", "", "", ""], at: 1, key: "ArrowLeft", after: ["", "", "", "", "", ""], focus: "1" },
    { before: ["1", "2", "", "", "", ""], at: 2, key: "ArrowRight", after: ["1", "2", "", "", "", ""], focus: "3" },
    { before: ["", "", "", "", "", ""], at: 6, key: "ArrowRight", after: ["", "", "", "", "", ""], focus: "6" },
  ];
  for (const k of keys) {
    test(`${k.key} in cell ${k.at} of ${JSON.stringify(k.before.join("") || "nothing")}`, async (t) => {
      const h = await s.open(t);
      await h.started();
      await openOtp(h);
      await setCells(h, k.before);
      await focusCell(h, k.at);
      await h.page.keyboard.press(k.key);
      const v = await h.view();
      assert.deepEqual(v.cells, k.after);
      assert.equal(v.focus, k.focus);
    });
  }

  test("two Backspaces from an empty cell walk back and empty each cell", async (t) => {
    const h = await s.open(t);
    await h.started();
    await openOtp(h);
    await h.page.keyboard.type("123");
    await h.page.keyboard.press("Backspace");
    await h.page.keyboard.press("Backspace");
    const v = await h.view();
    assert.deepEqual(v.cells, ["1", "", "", "", "", ""]);
    assert.equal(v.focus, "2");
  });

  const pastes = [
    { text: "12 34-56", at: 3, before: ["", "", "", "", "", ""], after: ["1", "2", "3", "4", "5", "6"], focus: "6" },
    { text: "987", at: 5, before: ["", "", "", "4", "5", "6"], after: ["9", "8", "7", "4", "5", "6"], focus: "4" },
    { text: "no digits", at: 4, before: ["1", "2", "", "", "", ""], after: ["1", "2", "", "", "", ""], focus: "1" },
    { text: "1234567890", at: 1, before: ["", "", "", "", "", ""], after: ["1", "2", "3", "4", "5", "6"], focus: "6" },
    { text: "Your code: 55", at: 6, before: ["", "", "", "", "", ""], after: ["5", "5", "", "", "", ""], focus: "3" },
  ];
  for (const p of pastes) {
    test(`pasting ${JSON.stringify(p.text)} into cell ${p.at}`, async (t) => {
      const h = await s.open(t);
      await h.started();
      await openOtp(h);
      await setCells(h, p.before);
      const browserPasted = await paste(h, p.at, p.text);
      assert.equal(browserPasted, false, "the browser's own paste is suppressed");
      const v = await h.view();
      assert.deepEqual(v.cells, p.after);
      assert.equal(v.focus, p.focus);
    });
  }

  test("a real Ctrl+V of a code fills the cells", async (t) => {
    const h = await s.open(t);
    await h.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: s.stub.origin });
    await h.started();
    await openOtp(h);
    await h.page.evaluate(() => navigator.clipboard.writeText("246 810"));
    await h.page.keyboard.press("Control+V");
    const v = await h.until((v) => v.cells[0] !== "", "the pasted code");
    assert.deepEqual(v.cells, ["2", "4", "6", "8", "1", "0"]);
    assert.equal(v.focus, "6");
  });

  test("opening the dialog again empties the cells and focuses the first", async (t) => {
    const h = await s.open(t);
    await h.started();
    await openOtp(h);
    await h.page.keyboard.type("1234");
    await h.page.click('[data-close="otp"]');
    let v = await h.view();
    assert.equal(v.otpOpen, false);
    v = await openOtp(h);
    assert.deepEqual(v.cells, ["", "", "", "", "", ""]);
  });
});

describe("connecting", () => {
  const s = useSuite();

  test("an empty code is refused on the page; the dialog stays", async (t) => {
    const h = await s.open(t, { lang: "it" });
    await h.started();
    await openOtp(h);
    await h.page.click('#otpForm button[type="submit"]');
    const v = await h.until((v) => v.banner !== null);
    assert.deepEqual(v.banner, { kind: "banner banner--warn", text: T.it["err.otp"] });
    assert.equal(v.otpOpen, true);
    assert.equal(s.stub.apiRequests("POST /api/connect").length, 0);
  });

  test("three digits are sent as they are, Enter submits, and the page shows connecting at once", async (t) => {
    s.stub.config.keyring = false; // a start-up banner, which the connect clears
    const held = deferred();
    s.stub.on("POST /api/connect", () => held.promise);
    s.stub.status = { state: "disconnected", uptime: 0 };
    const h = await s.open(t);
    await h.until((v) => v.banner !== null && v.state === "disconnected");
    await openOtp(h);
    await h.page.keyboard.type("307");
    await h.page.keyboard.press("Enter");
    let v = await h.until((v) => v.state === "connecting", "the connecting look");
    assert.deepEqual(
      [v.otpOpen, v.banner, v.ring, v.hint, v.session],
      [false, null, "CONNECTING…", "Connecting…", "Authenticating…"],
    );
    const [req] = s.stub.apiRequests("POST /api/connect");
    assert.equal(req.body, '{"otp":"307"}');
    assert.equal(req.headers.authorization, "Bearer " + s.stub.token);
    assert.equal(req.headers["content-type"], "application/json");
    // The pulse runs while the request is out.
    const pulse = await h.page.$eval(".ring__pulse", (e) => getComputedStyle(e).animationName);
    assert.equal(pulse, "ring-pulse");

    held.resolve({ status: 202, json: { state: "connecting", server: "gw.example.com" } });
    v = await h.until((v) => v.host === "gw.example.com", "the connect answer");
    assert.equal(v.state, "connecting");
    s.stub.status = { state: "connected", server: "gw.example.com", ip: "10.8.0.9", uptime: 2, downBps: 1500, upBps: 0, latencyMs: 8 };
    v = await h.pollOnce((v) => v.state === "connected");
    assert.deepEqual([v.ring, v.hint, v.session, v.down, v.downUnit, v.latency], ["CONNECTED", "Tap to disconnect", "Session 00:00:02 · 10.8.0.9", "2", "kb/s", "Latency 8 ms"]);
  });

  test("a connect before any status answer clears the start-up banner and shows connecting", async (t) => {
    s.stub.config.openconnect = false;
    s.stub.on("GET /api/status", () => new Promise(() => {})); // never answered
    s.stub.on("POST /api/connect", () => new Promise(() => {}));
    const h = await s.open(t);
    await h.until((v) => v.banner !== null, "the start-up warning");
    await openOtp(h);
    await h.page.keyboard.type("123456");
    await h.page.keyboard.press("Enter");
    const v = await h.until((v) => v.state === "connecting");
    assert.equal(v.banner, null);
    assert.equal(v.bannerText, "");
  });

  test("a poll that comes back before the connect answer is rendered in between", async (t) => {
    const held = deferred();
    s.stub.on("POST /api/connect", () => held.promise);
    const h = await s.open(t);
    await h.started();
    await openOtp(h);
    await h.page.keyboard.type("123456");
    await h.page.keyboard.press("Enter");
    await h.until((v) => v.state === "connecting");
    s.stub.status = { state: "disconnected" };
    await h.pollOnce((v) => v.state === "disconnected", "the poll's state");
    held.resolve({ status: 202, json: { state: "connecting" } });
    await h.until((v) => v.state === "connecting", "the connect answer");
  });

  const refusals = [
    { name: "a refusal with the service's message", answer: { status: 400, json: { error: "already connected — disconnect first" } }, text: "already connected — disconnect first" },
    { name: "a refusal without a body", answer: { status: 500, raw: "" }, text: "error 500" },
    { name: "an unreachable service", answer: { status: 400, json: { error: "VPN service unreachable: connection refused" } }, text: "VPN service unreachable: connection refused" },
  ];
  for (const r of refusals) {
    test(`${r.name}: error state with the message, gone with the next disconnected poll`, async (t) => {
      s.stub.on("POST /api/connect", () => r.answer);
      const h = await s.open(t);
      await h.started();
      await openOtp(h);
      await h.page.keyboard.type("111111");
      await h.page.keyboard.press("Enter");
      let v = await h.until((v) => v.state === "error", "the error state");
      assert.deepEqual(v.banner, { kind: "banner banner--error", text: r.text });
      assert.deepEqual([v.ring, v.hint, v.session], ["ERROR", "Tap to connect", "Connection interrupted"]);
      v = await h.pollOnce((v) => v.state === "disconnected");
      assert.equal(v.banner, null);
    });
  }

  test("a connect that gets no answer at all shows the browser's message", async (t) => {
    s.stub.on("POST /api/connect", () => ({ destroy: true }));
    const h = await s.open(t);
    await h.started();
    await openOtp(h);
    await h.page.keyboard.type("111111");
    await h.page.keyboard.press("Enter");
    const v = await h.until((v) => v.state === "error");
    assert.equal(v.banner.kind, "banner banner--error");
    assert.ok(v.banner.text.length > 0);
    assert.notEqual(v.banner.text, "Connection interrupted");
  });

  test("a connect answer without a state reads as disconnected", async (t) => {
    s.stub.on("POST /api/connect", () => ({ status: 202, json: { state: "", server: "" } }));
    const h = await s.open(t);
    await h.started();
    await openOtp(h);
    await h.page.keyboard.type("111111");
    await h.page.keyboard.press("Enter");
    await h.until((v) => v.state === "connecting");
    await h.until((v) => v.state === "disconnected", "the connect answer");
  });
});

describe("ring, node panel and disconnect", () => {
  const s = useSuite();

  const taps = [
    // shown state, settings → what a ring tap does
    { state: "connected", cfg: {}, does: "disconnect" },
    { state: "connecting", cfg: {}, does: "disconnect" },
    { state: "disconnected", cfg: {}, does: "otp" },
    { state: "error", cfg: {}, does: "otp" },
    { state: "disconnected", cfg: { hasPassword: false }, does: "settings" },
    { state: "error", cfg: { username: "" }, does: "settings" },
    { state: "disconnected", cfg: { server: "" }, does: "settings" },
    { state: "connected", cfg: { hasPassword: false }, does: "disconnect" },
  ];
  for (const c of taps) {
    test(`ring tap while ${c.state} with ${JSON.stringify(c.cfg)} → ${c.does}`, async (t) => {
      Object.assign(s.stub.config, c.cfg);
      s.stub.status = { state: c.state, error: "x" };
      const h = await s.open(t);
      await h.until((v) => v.state === c.state);
      await h.page.click("#ring");
      if (c.does === "disconnect") {
        await h.until((v) => v.state === "disconnected", "the disconnect answer");
        const [req] = s.stub.apiRequests("POST /api/disconnect");
        assert.equal(req.body, "");
        assert.equal(req.headers.authorization, "Bearer " + s.stub.token);
      } else if (c.does === "otp") {
        const v = await h.until((v) => v.otpOpen);
        assert.equal(v.configOpen, false);
      } else {
        const v = await h.until((v) => v.configOpen);
        assert.equal(v.otpOpen, false);
        assert.deepEqual(v.banner, { kind: "banner banner--info", text: T.en["note.setup"] });
      }
      if (c.does !== "disconnect") assert.equal(s.stub.apiRequests("POST /api/disconnect").length, 0);
    });
  }

  test("before the settings answer a ring tap opens the settings with the setup note", async (t) => {
    const held = deferred();
    s.stub.on("GET /api/config", () => held.promise);
    const h = await s.open(t);
    await h.page.waitForSelector("#ring");
    await h.page.click("#ring");
    const v = await h.until((v) => v.configOpen);
    assert.equal(v.state, "loading");
    assert.deepEqual(v.banner, { kind: "banner banner--info", text: T.en["note.setup"] });
    held.resolve({ status: 200, json: s.stub.config });
  });

  test("a refused disconnect raises its message and keeps the state shown", async (t) => {
    s.stub.status = { state: "connected", uptime: 3 };
    s.stub.on("POST /api/disconnect", () => ({ status: 409, json: { error: "not connected" } }));
    const h = await s.open(t);
    await h.until((v) => v.state === "connected");
    await h.page.click("#ring");
    const v = await h.until((v) => v.banner !== null);
    assert.deepEqual(v.banner, { kind: "banner banner--error", text: "not connected" });
    assert.equal(v.state, "connected");
    assert.equal(v.session, "Session 00:00:03");
  });

  for (const state of ["disconnected", "error"]) {
    test(`a node panel click while ${state} opens the settings`, async (t) => {
      s.stub.status = { state, error: "x" };
      const h = await s.open(t);
      await h.until((v) => v.state === state);
      await h.page.click("#node");
      await h.until((v) => v.configOpen);
    });
  }

  for (const state of ["connected", "connecting"]) {
    test(`the node panel does nothing while ${state}, by pointer or by keyboard`, async (t) => {
      s.stub.status = { state };
      const h = await s.open(t);
      await h.until((v) => v.state === state);
      await h.page.mouse.click(...(await center(h, "#node")));
      await h.page.focus("#node");
      await h.page.keyboard.press("Enter");
      const v = await h.settle();
      assert.equal(v.configOpen, false);
    });
  }
});

async function center(h, selector) {
  const box = await h.page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

describe("closing the dialogs", () => {
  const s = useSuite();

  test("Escape with no dialog open changes nothing", async (t) => {
    const h = await s.open(t);
    const before = await h.started();
    await h.page.keyboard.press("Escape");
    const after = await h.view();
    assert.deepEqual(after, before);
  });

  test("Escape closes the code dialog only, then the settings dialog", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    await h.until((v) => v.configOpen);
    await h.page.fill("#password", "typed");
    // Both open at once, which only a script can bring about.
    await h.page.evaluate(() => {
      document.getElementById("otpOverlay").hidden = false;
    });
    await h.page.keyboard.press("Escape");
    let v = await h.view();
    assert.deepEqual([v.otpOpen, v.configOpen], [false, true]);
    assert.equal(await h.page.inputValue("#password"), "typed");
    await h.page.keyboard.press("Escape");
    v = await h.view();
    assert.deepEqual([v.otpOpen, v.configOpen], [false, false]);
    assert.equal(await h.page.inputValue("#password"), "", "closing empties the password");
  });

  for (const which of ["otp", "config"]) {
    test(`a backdrop click hides the ${which} dialog; a click inside it does not`, async (t) => {
      const h = await s.open(t);
      await h.started();
      await h.page.click(which === "otp" ? "#ring" : "#node");
      const openKey = which === "otp" ? "otpOpen" : "configOpen";
      await h.until((v) => v[openKey]);
      await h.page.click(which === "otp" ? "#otpTitle" : "#configTitle");
      await h.page.click(which === "otp" ? "#otpCells" : "#server");
      let v = await h.view();
      assert.equal(v[openKey], true);
      if (which === "config") await h.page.fill("#password", "kept");
      await h.page.mouse.click(240, 845); // the backdrop below the sheet
      v = await h.view();
      assert.equal(v[openKey], false);
      if (which === "config") {
        assert.equal(await h.page.inputValue("#password"), "kept", "a backdrop click only hides");
        await h.page.click("#node");
        assert.equal(await h.page.inputValue("#password"), "", "opening empties it");
      }
    });
  }

  test("Cancel closes each dialog; the settings' Cancel empties the password", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    await h.page.fill("#password", "typed");
    await h.page.click('[data-close="config"]');
    let v = await h.view();
    assert.equal(v.configOpen, false);
    assert.equal(await h.page.inputValue("#password"), "");
    await openOtp(h);
    await h.page.click('[data-close="otp"]');
    v = await h.view();
    assert.equal(v.otpOpen, false);
  });
});
