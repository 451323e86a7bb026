// The page's structure and look: head, markup contract, design tokens, the four ring
// looks, motion, stacking, narrow windows, and one screenshot per look.
"use strict";

const { test, describe, before } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { useSuite } = require("./support/suite");
const { SHOTS_DIR } = require("./support/browser");
const { WEB_DIR } = require("./support/stub");

const CYAN = (a) => `rgba(53, 224, 212, ${a})`;
const RED = (a) => `rgba(255, 107, 107, ${a})`;

// Jumps every finite transition and animation to its end, so computed values are final.
const settleMotion = (h) =>
  h.page.evaluate(() => {
    for (const a of document.getAnimations()) {
      if (a.effect && a.effect.getComputedTiming().iterations !== Infinity) a.finish();
    }
  });

const css = (h, selector, props, pseudo = null) =>
  h.page.$eval(
    selector,
    (e, [props, pseudo]) => {
      const cs = getComputedStyle(e, pseudo);
      return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p).trim()]));
    },
    [props, pseudo],
  );

const box = (h, selector) => h.page.locator(selector).first().boundingBox();

describe("head and markup", () => {
  const s = useSuite();

  test("the head holds, in order, charset, viewport, policy, referrer rule, title, font hints, fonts, style sheet", async (t) => {
    const h = await s.open(t);
    await h.started();
    const head = await h.page.evaluate(() =>
      Array.from(document.head.children).map((e) => {
        const a = (n) => e.getAttribute(n);
        if (e.tagName === "META") return "meta " + (a("charset") || a("name") || a("http-equiv")) + (a("content") ? " " + a("content") : "");
        if (e.tagName === "TITLE") return "title " + e.textContent;
        if (e.tagName === "LINK") return "link " + a("rel") + " " + a("href") + (e.hasAttribute("crossorigin") ? " crossorigin=" + (a("crossorigin") || "anonymous") : "");
        return e.tagName;
      }),
    );
    assert.deepEqual(head, [
      "meta utf-8",
      "meta viewport width=device-width, initial-scale=1",
      "meta Content-Security-Policy default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src 'self' https://fonts.gstatic.com; script-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'",
      "meta referrer no-referrer",
      "title Lanestrider · Orva Cairn",
      "link preconnect https://fonts.googleapis.com",
      "link preconnect https://fonts.gstatic.com crossorigin=anonymous",
      "link stylesheet https://fonts.googleapis.com/css2?family=Space+Grotesk:wght@400;500;600;700&family=IBM+Plex+Sans:wght@400;500;600;700&family=IBM+Plex+Mono:wght@400;500&display=swap",
      "link stylesheet app.css",
    ]);
    const raw = fs.readFileSync(path.join(WEB_DIR, "index.html"), "utf8");
    assert.match(raw, /^<!doctype html>\n<html lang="en" data-platform="windows">/);
    assert.match(raw, /<body data-state="loading">/);
  });

  test("the page asks nothing of any host but its own and the font service, and sends no referrer", async (t) => {
    const seen = [];
    const ctx = await s.browser.newContext();
    t.after(() => ctx.close());
    const page = await ctx.newPage();
    page.on("request", (r) => seen.push({ url: r.url(), referer: r.headers()["referer"] }));
    await page.goto(s.stub.url(), { waitUntil: "load" });
    await page.waitForFunction(() => document.body.dataset.state !== "loading");
    const outside = seen.filter((r) => !r.url.startsWith(s.stub.origin + "/"));
    for (const r of outside) {
      assert.match(r.url, /^https:\/\/fonts\.(googleapis|gstatic)\.com\//);
      assert.ok(!r.url.includes(s.stub.token));
    }
    for (const r of seen) assert.ok(!r.referer, "referrer sent with " + r.url + ": " + r.referer);
    assert.ok(outside.length >= 1, "the font style sheet was asked for");
  });

  test("the policy refuses inline script and outside connections", async (t) => {
    const h = await s.open(t);
    await h.started();
    const result = await h.page.evaluate(async () => {
      window.__inline = false;
      const sc = document.createElement("script");
      sc.textContent = "window.__inline = true";
      document.body.appendChild(sc);
      let fetched = true;
      try {
        await fetch("http://localhost:1/x");
      } catch (e) {
        fetched = false;
      }
      return { inline: window.__inline, fetched };
    });
    h.problems.length = 0; // the refusals above are the point of this test
    assert.deepEqual(result, { inline: false, fetched: false });
  });

  test("the markup offers the controller its ids, classes and attributes", async (t) => {
    const h = await s.open(t);
    await h.started();
    const m = await h.page.evaluate(() => {
      const q = (sel) => document.querySelector(sel);
      const attrs = (e, names) => Object.fromEntries(names.map((n) => [n, e.getAttribute(n)]));
      const store = document.body.firstElementChild;
      return {
        store: [store.tagName, attrs(store, ["width", "height", "aria-hidden"]), getComputedStyle(store).position],
        symbol: attrs(q("symbol#bolt"), ["viewBox"]),
        polygon: q("symbol#bolt polygon").getAttribute("points"),
        main: q("body > main.app") !== null,
        order: Array.from(q("main.app").children).map((e) => e.tagName.toLowerCase() + "." + e.className.split(" ")[0] + (e.id ? "#" + e.id : "")),
        titlebar: [q(".titlebar .brand .brand__name").textContent, q(".titlebar__end .brand__tag").textContent],
        lang: [attrs(q(".lang"), ["role", "aria-label"]), Array.from(document.querySelectorAll(".lang .lang__btn")).map((b) => b.textContent + ":" + b.dataset.lang)],
        stage: [q("section.stage").getAttribute("aria-live"), q("section.stage > button#ring.ring") !== null, q("#ringHint.ring-hint").tagName],
        ring: [
          q("#ring > .ring__pulse").getAttribute("aria-hidden"),
          q("#ring > .ring__inner > svg.ring__bolt").getAttribute("viewBox"),
          q("#ring .ring__bolt").getAttribute("aria-hidden"),
          q("#ring .ring__bolt use").getAttribute("href"),
          q("#ring > .ring__inner > #ringLabel.ring__label") !== null,
        ],
        readout: Array.from(q("section.readout").children).map((e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + "." + e.className.replace(/ /g, ".")),
        node: [q("#node").tagName, q("#node > #nodeBadge.node__badge") !== null, q("#node > .node__meta > #nodeName.node__name + #nodeHost.node__host") !== null],
        stats: Array.from(document.querySelectorAll(".stats > .panel.stat")).map((p) => [
          p.querySelector(".stat__label").firstChild.textContent,
          p.querySelector(".stat__label [data-i18n]").dataset.i18n,
          p.querySelector(".stat__value > strong").id,
          p.querySelector(".stat__value > em").id,
        ]),
        dialogs: ["otp", "config"].map((n) => {
          const o = q("#" + n + "Overlay");
          const f = o.querySelector("form");
          return [o.className, attrs(o, ["role", "aria-modal", "aria-labelledby"]), o.hidden, f.id, f.className, f.getAttribute("autocomplete"), f.noValidate, q("#" + n + "Title").className, q("#" + n + "Title").tagName];
        }),
        cells: [q("#otpCells.otp").getAttribute("role"), q("#otpCells").getAttribute("aria-labelledby"), Array.from(document.querySelectorAll("#otpCells > .otp__cell")).map((c) => [c.type, c.inputMode, c.pattern, c.maxLength, c.getAttribute("aria-label")].join("|"))],
        closers: Array.from(document.querySelectorAll("[data-close]")).map((b) => b.dataset.close + ":" + b.type + ":" + b.className),
        submits: Array.from(document.querySelectorAll("form .btn--primary")).map((b) => b.type + ":" + b.className),
        fields: ["server", "username", "password", "servercert"].map((id) => {
          const i = q("#" + id);
          return [i.name, i.type, i.inputMode, i.placeholder, i.getAttribute("spellcheck"), i.getAttribute("autocapitalize"), i.getAttribute("autocomplete"), q(`label[for="${id}"]`) !== null, i.closest(".field") !== null].join("|");
        }),
        hint: [q("#password + #passwordHint.field__hint") !== null],
        advanced: [q("details#advanced.advanced").open, q("#advanced > summary").dataset.i18n, q("#advanced #servercert") !== null, q('label[for="servercert"] .muted').dataset.i18n],
        banner: [q("#banner").className, q("#banner").getAttribute("role"), q("#banner").hidden, q("#banner").textContent],
        script: [document.body.lastElementChild.tagName, document.body.lastElementChild.getAttribute("src"), document.body.lastElementChild.defer, document.body.lastElementChild.async],
      };
    });
    assert.deepEqual(m.store, ["svg", { width: "0", height: "0", "aria-hidden": "true" }, "absolute"]);
    assert.deepEqual(m.symbol, { viewBox: "0 0 100 100" });
    assert.equal(m.polygon, "52,0 20,52 45,52 30,100 80,40 55,40 70,0");
    assert.equal(m.main, true);
    assert.deepEqual(m.order, ["header.titlebar", "section.stage", "section.readout", "div.overlay#otpOverlay", "div.overlay#configOverlay", "div.banner#banner"]);
    assert.deepEqual(m.titlebar, ["Lanestrider", "ORVA CAIRN"]);
    assert.deepEqual(m.lang, [{ role: "group", "aria-label": "Language" }, ["IT:it", "EN:en"]]);
    assert.deepEqual(m.stage, ["polite", true, "P"]);
    assert.deepEqual(m.ring, ["true", "0 0 100 100", "true", "#bolt", true]);
    assert.deepEqual(m.readout, ["p#sessionText.session-text", "button#node.node.panel", "div.stats", "p#latencyText.latency"]);
    assert.deepEqual(m.node, ["BUTTON", true, true]);
    assert.deepEqual(m.stats, [
      ["↓ ", "stats.download", "downValue", "downUnit"],
      ["↑ ", "stats.upload", "upValue", "upUnit"],
    ]);
    assert.deepEqual(m.dialogs, [
      ["overlay", { role: "dialog", "aria-modal": "true", "aria-labelledby": "otpTitle" }, true, "otpForm", "sheet", "off", true, "sheet__title", "H2"],
      ["overlay", { role: "dialog", "aria-modal": "true", "aria-labelledby": "configTitle" }, true, "configForm", "sheet", "off", true, "sheet__title", "H2"],
    ]);
    assert.deepEqual(m.cells, ["group", "otpTitle", ["1", "2", "3", "4", "5", "6"].map((n) => `text|numeric|[0-9]*|1|${n}`)]);
    assert.deepEqual(m.closers, ["otp:button:btn btn--ghost", "config:button:btn btn--ghost"]);
    assert.deepEqual(m.submits, ["submit:btn btn--primary", "submit:btn btn--primary"]);
    assert.deepEqual(m.fields, [
      "server|text|url|vpn.example.com|false|off||true|true",
      "username|text||jdoe|false|off||true|true",
      "password|password||••••••••|||off|true|true",
      "servercert|text||pin-sha256:…|false|off||true|true",
    ]);
    assert.deepEqual(m.hint, [true]);
    assert.deepEqual(m.advanced, [false, "config.advanced", true, "config.optional"]);
    assert.deepEqual(m.banner, ["banner", "alert", true, ""]);
    assert.deepEqual(m.script, ["SCRIPT", "app.js", false, false]);
  });
});

describe("design tokens and components", () => {
  const s = useSuite();

  test("the tokens are defined once on the root", async (t) => {
    const h = await s.open(t);
    await h.started();
    const tokens = {
      "--bg-0": "#0b1424",
      "--bg-1": "#0a1a2e",
      "--bg-2": "#0c2740",
      "--surface": "rgba(255, 255, 255, 0.05)",
      "--surface-hi": "rgba(255, 255, 255, 0.08)",
      "--hairline": "rgba(255, 255, 255, 0.08)",
      "--hairline-hi": "rgba(255, 255, 255, 0.16)",
      "--ink": "#eaf2fb",
      "--ink-soft": "#a9bccf",
      "--ink-mute": "#7f93a8",
      "--ink-faint": "#56616f",
      "--cyan": "#35e0d4",
      "--cyan-ink": "#07131f",
      "--danger": "#ff6b6b",
      "--font-display": '"Space Grotesk", system-ui, sans-serif',
      "--font-body": '"IBM Plex Sans", system-ui, sans-serif',
      "--font-mono": '"IBM Plex Mono", ui-monospace, "SF Mono", monospace',
      "--dur-fast": "150ms",
      "--dur-normal": "300ms",
      "--ease": "cubic-bezier(0.16, 1, 0.3, 1)",
      "--radius": "16px",
    };
    const got = await css(h, "html", Object.keys(tokens));
    assert.deepEqual(got, tokens);
  });

  test("page, column and type follow the design", async (t) => {
    const h = await s.open(t);
    await h.started();
    await settleMotion(h);
    assert.deepEqual(await css(h, "body", ["margin", "font-family", "color", "background-attachment"]), {
      margin: "0px",
      "font-family": '"IBM Plex Sans", system-ui, sans-serif',
      color: "rgb(234, 242, 251)",
      "background-attachment": "fixed, fixed",
    });
    const bg = (await css(h, "body", ["background-image"]))["background-image"];
    assert.match(bg, /^radial-gradient\(620px 460px at 78% -6%, rgba\(53, 224, 212, 0\.16\), rgba\(0, 0, 0, 0\) 62%\), linear-gradient\(175deg, rgb\(11, 20, 36\) 0%, rgb\(10, 26, 46\) 58%, rgb\(12, 39, 64\) 100%\)$/);
    assert.deepEqual(await css(h, ".app", ["width", "padding", "display", "flex-direction", "box-sizing"]), {
      width: "480px",
      padding: "22px 26px 34px",
      display: "flex",
      "flex-direction": "column",
      "box-sizing": "border-box",
    });
    assert.deepEqual(await css(h, ".brand__name", ["font-family", "font-weight", "font-size"]), {
      "font-family": '"Space Grotesk", system-ui, sans-serif',
      "font-weight": "600",
      "font-size": "17px",
    });
    assert.deepEqual(await css(h, ".ring__label", ["font-family", "font-size"]), {
      "font-family": '"IBM Plex Mono", ui-monospace, "SF Mono", monospace',
      "font-size": "13px",
    });
    const ring = await box(h, "#ring");
    const inner = await box(h, ".ring__inner");
    const bolt = await box(h, ".ring__bolt");
    const badge = await box(h, "#nodeBadge");
    assert.deepEqual([ring.width, ring.height, inner.width, inner.height, bolt.width, bolt.height, badge.width, badge.height], [300, 300, 279, 279, 75, 75, 34, 34]);
    assert.deepEqual(await css(h, ".titlebar", ["z-index", "position"]), { "z-index": "60", position: "relative" });
    assert.deepEqual(await css(h, ".overlay", ["z-index", "position", "display"]), { "z-index": "40", position: "fixed", display: "none" });
  });

  // The ring's look per state, after every transition has ended.
  const looks = [
    {
      state: "disconnected",
      inner: { "border-top-color": CYAN(0.28), "box-shadow": "none" },
      bolt: { fill: CYAN(0.55), filter: `drop-shadow(${CYAN(0.35)} 0px 0px 10px)` },
      label: "rgb(127, 147, 168)",
      pulse: "none",
      speed: "rgb(86, 97, 111)",
      node: { "pointer-events": "auto", cursor: "pointer" },
    },
    {
      state: "connecting",
      inner: { "border-top-color": CYAN(0.55), "box-shadow": "none" },
      bolt: { fill: "rgb(53, 224, 212)", filter: `drop-shadow(${CYAN(0.35)} 0px 0px 10px)` },
      label: "rgb(53, 224, 212)",
      pulse: "ring-pulse",
      speed: "rgb(86, 97, 111)",
      node: { "pointer-events": "none", cursor: "default" },
    },
    {
      state: "connected",
      inner: { "border-top-color": CYAN(0.6), "box-shadow": `${CYAN(0.3)} 0px 0px 52px 0px, ${CYAN(0.12)} 0px 0px 40px 0px inset` },
      bolt: { fill: "rgb(53, 224, 212)", filter: `drop-shadow(${CYAN(0.7)} 0px 0px 14px)` },
      label: "rgb(53, 224, 212)",
      pulse: "none",
      speed: "rgb(234, 242, 251)",
      node: { "pointer-events": "none", cursor: "default" },
    },
    {
      state: "error",
      inner: { "border-top-color": RED(0.5), "box-shadow": "none" },
      bolt: { fill: RED(0.7), filter: `drop-shadow(${CYAN(0.35)} 0px 0px 10px)` },
      label: "rgb(255, 107, 107)",
      pulse: "none",
      speed: "rgb(86, 97, 111)",
      node: { "pointer-events": "auto", cursor: "pointer" },
    },
  ];
  for (const look of looks) {
    test(`the ${look.state} look`, async (t) => {
      s.stub.status = { state: look.state, error: "x", downBps: 2000000, upBps: 3000 };
      const h = await s.open(t);
      await h.until((v) => v.state === look.state);
      await h.page.mouse.move(1, 1);
      await settleMotion(h);
      assert.deepEqual(await css(h, ".ring__inner", ["border-top-color", "box-shadow"]), look.inner);
      assert.deepEqual(await css(h, ".ring__bolt", ["fill", "filter"]), look.bolt);
      assert.equal((await css(h, ".ring__label", ["color"])).color, look.label);
      assert.equal((await css(h, ".ring__pulse", ["animation-name"]))["animation-name"], look.pulse);
      assert.equal((await css(h, ".stat__value", ["color"])).color, look.speed);
      assert.deepEqual(await css(h, "#node", ["pointer-events", "cursor"]), look.node);
    });
  }

  test("the loading look is the resting look", async (t) => {
    s.stub.on("GET /api/config", () => new Promise(() => {}));
    const h = await s.open(t);
    await h.page.waitForSelector("#ring");
    await settleMotion(h);
    assert.equal((await h.view()).state, "loading");
    assert.deepEqual(await css(h, ".ring__inner", ["border-top-color"]), { "border-top-color": CYAN(0.28) });
    assert.deepEqual(await css(h, ".ring__bolt", ["fill"]), { fill: CYAN(0.55) });
    assert.equal((await css(h, ".ring__pulse", ["opacity"])).opacity, "0");
  });

  test("the pulse: 2.6 s, ease-out, endless; full at the start, grown and gone by 70 %", async (t) => {
    s.stub.status = { state: "connecting" };
    const h = await s.open(t);
    await h.until((v) => v.state === "connecting");
    assert.deepEqual(await css(h, ".ring__pulse", ["animation-duration", "animation-timing-function", "animation-iteration-count", "inset", "border-top-width", "border-top-color"]), {
      "animation-duration": "2.6s",
      "animation-timing-function": "ease-out",
      "animation-iteration-count": "infinite",
      inset: "10px",
      "border-top-width": "2px",
      "border-top-color": CYAN(0.5),
    });
    const at = (ms) =>
      h.page.$eval(
        ".ring__pulse",
        (e, ms) => {
          const a = e.getAnimations()[0];
          a.pause();
          a.currentTime = ms;
          const cs = getComputedStyle(e);
          return [cs.opacity, cs.transform];
        },
        ms,
      );
    assert.deepEqual(await at(0), ["0.55", "matrix(1, 0, 0, 1, 0, 0)"]);
    assert.deepEqual(await at(1820), ["0", "matrix(1.3, 0, 0, 1.3, 0, 0)"]);
    assert.deepEqual((await at(2500))[0], "0");
  });

  test("hovering the ring in error turns its border cyan while bolt and label stay red", async (t) => {
    s.stub.status = { state: "error", error: "x" };
    const h = await s.open(t);
    await h.until((v) => v.state === "error");
    await h.page.hover("#ring");
    await settleMotion(h);
    assert.equal((await css(h, ".ring__inner", ["border-top-color"]))["border-top-color"], CYAN(0.5));
    assert.equal((await css(h, ".ring__bolt", ["fill"])).fill, RED(0.7));
    assert.equal((await css(h, ".ring__label", ["color"])).color, "rgb(255, 107, 107)");
  });

  test("a hovered language button that is pressed keeps the pressed look; the other one lightens", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.hover('.lang__btn[data-lang="en"]');
    await settleMotion(h);
    assert.deepEqual(await css(h, '.lang__btn[data-lang="en"]', ["color", "background-color"]), {
      color: "rgb(7, 19, 31)",
      "background-color": "rgb(53, 224, 212)",
    });
    await h.page.hover('.lang__btn[data-lang="it"]');
    await settleMotion(h);
    assert.equal((await css(h, '.lang__btn[data-lang="it"]', ["color"])).color, "rgb(169, 188, 207)");
  });

  test("the advanced section's marker", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    const marker = () => css(h, "#advanced summary", ["content", "color"], "::before");
    assert.deepEqual(await marker(), { content: '"▸ "', color: "rgb(53, 224, 212)" });
    await h.page.click("#advanced summary");
    assert.deepEqual(await marker(), { content: '"▾ "', color: "rgb(53, 224, 212)" });
    assert.equal((await css(h, "#advanced summary", ["list-style-type"]))["list-style-type"], "none");
  });

  test("banners of each kind", async (t) => {
    const h = await s.open(t);
    await h.started();
    const kinds = {
      error: { "background-color": "rgb(42, 20, 23)", "border-top-color": RED(0.4), color: "rgb(255, 180, 180)" },
      warn: { "background-color": "rgb(42, 36, 19)", "border-top-color": "rgba(255, 196, 84, 0.4)", color: "rgb(255, 217, 138)" },
      info: { "background-color": "rgb(16, 38, 43)", "border-top-color": CYAN(0.35), color: "rgb(169, 236, 231)" },
    };
    for (const [kind, want] of Object.entries(kinds)) {
      await h.page.evaluate((kind) => banner(kind, "text of " + kind), kind);
      assert.deepEqual(await css(h, "#banner", Object.keys(want)), want, kind);
    }
    await h.page.evaluate(() => clearBanner());
    assert.equal((await css(h, "#banner", ["display"])).display, "none");
  });

  test("the code cells: six equal 3:4 cells across the sheet, focus halo", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#ring");
    await settleMotion(h);
    const sheet = await box(h, "#otpForm");
    const cells = await h.page.$$eval(".otp__cell", (cs) => cs.map((c) => c.getBoundingClientRect().toJSON()));
    const widths = cells.map((c) => Math.round(c.width * 10) / 10);
    assert.equal(new Set(widths).size, 1, "equal widths: " + widths);
    for (const c of cells) assert.ok(Math.abs(c.height / c.width - 4 / 3) < 0.02, "3:4 cell " + c.width + "x" + c.height);
    assert.ok(Math.abs(cells[1].left - cells[0].right - 10) < 0.5, "10 between cells");
    assert.ok(Math.abs(cells[0].left - (sheet.x + 23)) < 0.5 && Math.abs(sheet.x + sheet.width - 23 - cells[5].right) < 0.5, "spread over the sheet");
    await settleMotion(h);
    assert.deepEqual(await css(h, ".otp__cell:focus", ["border-top-color", "box-shadow", "outline-style", "font-size", "font-family"]), {
      "border-top-color": CYAN(0.7),
      "box-shadow": `${CYAN(0.16)} 0px 0px 0px 3px`,
      "outline-style": "none",
      "font-size": "26px",
      "font-family": '"IBM Plex Mono", ui-monospace, "SF Mono", monospace',
    });
  });
});

describe("motion preferences", () => {
  const s = useSuite();

  test("reduced motion: a steady pulse, 1 ms transitions, dialogs still animate in", async (t) => {
    s.stub.status = { state: "connecting" };
    const h = await s.open(t, { reducedMotion: "reduce" });
    await h.until((v) => v.state === "connecting");
    assert.deepEqual(await css(h, ".ring__pulse", ["animation-name", "opacity", "transform"]), {
      "animation-name": "none",
      opacity: "0.4",
      transform: "none",
    });
    for (const sel of [".ring__inner", ".lang__btn", "#node", ".btn"]) {
      const d = (await css(h, sel, ["transition-duration"]))["transition-duration"];
      assert.ok(d.split(", ").every((x) => x === "0.001s"), `${sel}: ${d}`);
    }
    s.stub.status = { state: "disconnected" };
    await h.pollOnce((v) => v.state === "disconnected");
    await h.page.click("#ring");
    assert.deepEqual(await css(h, "#otpOverlay", ["animation-name", "animation-duration"]), { "animation-name": "overlay-in", "animation-duration": "0.15s" });
    assert.deepEqual(await css(h, "#otpForm", ["animation-name", "animation-duration"]), { "animation-name": "sheet-in", "animation-duration": "0.3s" });
  });

  test("no preference: transitions take their design durations", async (t) => {
    const h = await s.open(t);
    await h.started();
    assert.equal((await css(h, ".ring__inner", ["transition-duration"]))["transition-duration"], "0.3s, 0.3s, 0.3s");
    assert.equal((await css(h, ".lang__btn", ["transition-duration"]))["transition-duration"], "0.15s, 0.15s");
    assert.match((await css(h, ".ring__inner", ["transition-timing-function"]))["transition-timing-function"], /^cubic-bezier\(0\.16, 1, 0\.3, 1\)/);
  });
});

describe("layout", () => {
  const s = useSuite();

  test("with a dialog open the title bar stays on top and usable; the banner lies beneath the backdrop", async (t) => {
    s.stub.config.service = false; // a banner to look for
    const h = await s.open(t);
    await h.until((v) => v.banner !== null && v.state !== "loading");
    await h.page.click("#node");
    await settleMotion(h);
    const hit = async (sel) => {
      const b = await box(h, sel);
      return h.page.evaluate(([x, y]) => {
        const e = document.elementFromPoint(x, y);
        return e.id || e.className;
      }, [b.x + b.width / 2, b.y + b.height / 2]);
    };
    assert.equal(await hit('.lang__btn[data-lang="it"]'), "lang__btn");
    assert.equal(await hit(".brand__name"), "brand__name");
    assert.equal(await hit("#banner"), "configOverlay");
    assert.deepEqual(await css(h, "#configOverlay", ["backdrop-filter", "background-color"]), {
      "backdrop-filter": "blur(6px)",
      "background-color": "rgba(4, 10, 20, 0.66)",
    });
  });

  test("a banner pushes the readout up and the ring stays centred in the stage", async (t) => {
    const h = await s.open(t);
    await h.started();
    const readoutBefore = await box(h, ".readout");
    await h.page.evaluate(() => banner("error", "A fairly long message that wraps over two lines in the narrow column of the window."));
    const readout = await box(h, ".readout");
    const bannerBox = await box(h, "#banner");
    const stage = await box(h, ".stage");
    const ring = await box(h, "#ring");
    assert.ok(readout.y < readoutBefore.y - bannerBox.height, "the readout moved up");
    assert.ok(Math.abs(bannerBox.y - (readout.y + readout.height) - 12) < 0.5, "12 between readout and banner");
    assert.ok(bannerBox.y + bannerBox.height <= 860 - 34 + 0.5, "the banner sits inside the column");
    assert.ok(Math.abs(ring.y + ring.height / 2 - (stage.y + stage.height / 2)) < 25, "the ring stays centred");
    assert.ok(Math.abs(ring.x + ring.width / 2 - 240) < 0.5);
  });

  test("a narrow window: the column, the sheet and the cells shrink; the ring does not", async (t) => {
    const h = await s.open(t, { viewport: { width: 340, height: 700 } });
    await h.started();
    await h.page.click("#ring");
    await settleMotion(h);
    const app = await box(h, ".app");
    const sheet = await box(h, "#otpForm");
    const ring = await box(h, "#ring");
    const cells = await h.page.$$eval(".otp__cell", (cs) => cs.map((c) => c.getBoundingClientRect().toJSON()));
    assert.equal(app.width, 340);
    assert.equal(sheet.width, 340 - 48);
    assert.ok(cells[5].right <= sheet.x + sheet.width - 22, "the cells fit in the sheet");
    assert.deepEqual([ring.width, ring.height], [300, 300]);
  });

  test("a wide window keeps the column at 480 and the sheet at 420", async (t) => {
    const h = await s.open(t, { viewport: { width: 1200, height: 900 } });
    await h.started();
    await h.page.click("#node");
    await settleMotion(h);
    const app = await box(h, ".app");
    const sheet = await box(h, "#configForm");
    assert.deepEqual([app.width, app.x], [480, 360]);
    assert.equal(sheet.width, 420);
  });

  test("a long host name is cut with an ellipsis on one line; the badge keeps its size", async (t) => {
    s.stub.config.server = "a-very-long-gateway-host-name.eu-west-3.corporate-network.example.com";
    const h = await s.open(t);
    await h.started();
    const host = await h.page.$eval("#nodeHost", (e) => ({
      cut: e.scrollWidth > e.clientWidth,
      overflow: getComputedStyle(e).textOverflow,
      lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight || "15")),
      whiteSpace: getComputedStyle(e).whiteSpace,
    }));
    assert.deepEqual([host.cut, host.overflow, host.whiteSpace], [true, "ellipsis", "nowrap"]);
    const badge = await box(h, "#nodeBadge");
    const node = await box(h, "#node");
    assert.deepEqual([badge.width, badge.height], [34, 34]);
    assert.equal(node.width, 480 - 52);
  });
});

describe("screenshots of each look", () => {
  const s = useSuite();
  before(() => fs.mkdirSync(SHOTS_DIR, { recursive: true }));

  const shots = [
    { name: "disconnected", status: { state: "disconnected" } },
    { name: "connecting", status: { state: "connecting", server: "vpn.example.com" } },
    { name: "connected", status: { state: "connected", server: "vpn.example.com", ip: "10.8.0.23", uptime: 4521, downBps: 18400000, upBps: 2300000, latencyMs: 23.4 } },
    { name: "error", status: { state: "error", error: "openconnect exited: authentication failed" } },
    { name: "unconfigured", cfg: { server: "", username: "", hasPassword: false, configured: false }, status: { state: "disconnected" } },
    { name: "warning-it", cfg: { service: false }, status: { state: "disconnected" }, lang: "it" },
    { name: "otp-dialog", status: { state: "disconnected" }, act: async (h) => { await h.page.click("#ring"); await h.page.keyboard.type("482"); } },
    { name: "settings-dialog", cfg: { serverCert: "pin-sha256:0Yk3Jc4nH2oP=" }, status: { state: "disconnected" }, act: async (h) => { await h.page.click("#node"); } },
    { name: "no-token", token: null },
  ];
  for (const shot of shots) {
    test(`screenshot: ${shot.name}`, async (t) => {
      Object.assign(s.stub.config, shot.cfg || {});
      if (shot.status) s.stub.status = shot.status;
      const h = await s.open(t, { token: shot.token, lang: shot.lang });
      await h.until((v) => (shot.token === null ? v.banner !== null : v.state !== "loading"));
      if (shot.act) await shot.act(h);
      await h.page.mouse.move(1, 1);
      await settleMotion(h);
      if (shot.name === "connecting") {
        // Catch the pulse where it shows.
        await h.page.$eval(".ring__pulse", (e) => {
          const a = e.getAnimations()[0];
          a.pause();
          a.currentTime = 600;
        });
      }
      const file = path.join(SHOTS_DIR, shot.name + ".png");
      await h.page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 5000);
    });
  }
});
