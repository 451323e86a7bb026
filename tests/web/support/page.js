// Opens the page in a fresh browser context and reads back what it shows.
"use strict";

const assert = require("node:assert/strict");

const T0 = new Date("2030-01-01T08:00:00Z").getTime();

// Everything the controller writes, read in one go.
function readView() {
  const $ = (id) => document.getElementById(id);
  const banner = $("banner");
  return {
    state: document.body.dataset.state,
    lang: document.documentElement.lang,
    ring: $("ringLabel").textContent,
    hint: $("ringHint").textContent,
    session: $("sessionText").textContent,
    down: $("downValue").textContent,
    downUnit: $("downUnit").textContent,
    up: $("upValue").textContent,
    upUnit: $("upUnit").textContent,
    latency: $("latencyText").textContent,
    badge: $("nodeBadge").textContent,
    name: $("nodeName").textContent,
    host: $("nodeHost").textContent,
    nodeEmpty: $("node").classList.contains("node--empty"),
    nodeLabel: $("node").getAttribute("aria-label"),
    banner: banner.hidden ? null : { kind: banner.className, text: banner.textContent },
    bannerText: banner.textContent,
    otpOpen: !$("otpOverlay").hidden,
    configOpen: !$("configOverlay").hidden,
    focus: document.activeElement ? document.activeElement.id || document.activeElement.getAttribute("aria-label") : null,
    cells: Array.from(document.querySelectorAll(".otp__cell")).map((c) => c.value),
    pressed: Array.from(document.querySelectorAll(".lang__btn")).map(
      (b) => b.dataset.lang + "=" + b.getAttribute("aria-pressed"),
    ),
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// opts: token (string; null leaves the parameter out), lang (stored "orva.lang"),
// locale, reducedMotion, viewport, realClock (let the page's own interval run).
async function openPage(browser, stub, opts = {}) {
  const token = opts.token === undefined ? stub.token : opts.token;
  const contextOptions = {
    viewport: opts.viewport || { width: 480, height: 860 },
    locale: opts.locale || "en-US",
    reducedMotion: opts.reducedMotion || "no-preference",
  };
  if (opts.lang !== undefined) {
    contextOptions.storageState = {
      cookies: [],
      origins: [{ origin: stub.origin, localStorage: [{ name: "orva.lang", value: opts.lang }] }],
    };
  }
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push("page error: " + err.message));
  page.on("console", (msg) => {
    if (msg.type() === "error" && /Content Security Policy|Refused to/i.test(msg.text())) {
      problems.push("console: " + msg.text());
    }
  });
  if (!opts.realClock) {
    // The page's once-a-second poll runs only when the test moves the clock on.
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1000);
  }
  let address = stub.origin + "/";
  if (token !== null) address += "?token=" + encodeURIComponent(token);
  await page.goto(address, { waitUntil: "domcontentloaded" });

  const h = {
    page,
    context,
    problems,
    view: () => page.evaluate(readView),
    // Waits until pred(view) holds and gives that view; fails with the last view seen.
    async until(pred, what = "the expected view", timeoutMs = 5000) {
      const end = Date.now() + timeoutMs;
      let v;
      for (;;) {
        v = await h.view();
        if (pred(v)) return v;
        if (Date.now() > end) {
          assert.fail("timed out waiting for " + what + "; last view: " + JSON.stringify(v, null, 1));
        }
        await sleep(25);
      }
    },
    // One poll period on the page's clock.
    async tick() {
      await page.clock.runFor(1000);
    },
    // Moves the clock one period on and waits until the stub has answered that poll.
    async pollOnce(pred, what) {
      const before = stub.apiRequests("GET /api/status").length;
      await h.tick();
      const end = Date.now() + 5000;
      while (stub.apiRequests("GET /api/status").length <= before) {
        if (Date.now() > end) assert.fail("the page did not poll");
        await sleep(10);
      }
      return h.until(pred || (() => true), what);
    },
    // For checks that something did NOT change: waits until the stub has answered every
    // request, then gives the page a moment to act on the answers.
    async settle() {
      const end = Date.now() + 5000;
      while (stub.answered < stub.requests.length) {
        if (Date.now() > end) assert.fail("the stub still holds an answer");
        await sleep(10);
      }
      await sleep(250);
      return h.view();
    },
    // Settles after start-up: the settings answer and the first poll have been rendered.
    async started() {
      return h.until((v) => v.state !== "loading", "the first rendering");
    },
    async close() {
      await context.close();
      assert.deepEqual(problems, [], "the page reported errors");
    },
  };
  return h;
}

module.exports = { openPage, readView, sleep };
