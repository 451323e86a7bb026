// Texts and languages: the full table in both languages and both builds, the markup's own
// texts, the language choice, its storage and switching.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { useSuite } = require("./support/suite");
const { TEXTS, SAMPLES, WINDOWS } = require("./support/texts");
const { WEB_DIR } = require("./support/stub");

// The table as the page resolves it: plain entries as they are, patterns filled with
// the sample arguments.
function resolvedTable(page, samples) {
  return page.evaluate((samples) => {
    const out = {};
    for (const l of ["en", "it"]) {
      out[l] = {};
      for (const [key, value] of Object.entries(I18N[l])) {
        out[l][key] = typeof value === "function" ? samples[key].map((args) => value(...args)) : value;
      }
    }
    return out;
  }, samples);
}

for (const platform of ["windows", "linux"]) {
  describe(`texts of the ${platform} build`, () => {
    const s = useSuite(platform === "linux" ? { platform: "linux" } : {});

    test("the table holds exactly the 43 keys with the exact characters, in both languages", async (t) => {
      const h = await s.open(t);
      await h.started();
      const table = await resolvedTable(h.page, SAMPLES);
      assert.equal(Object.keys(table.en).length, 43);
      assert.equal(Object.keys(table.it).length, 43);
      assert.deepEqual(table.en, TEXTS[platform].en);
      assert.deepEqual(table.it, TEXTS[platform].it);
    });

    test("the environment warnings use this build's texts", async (t) => {
      const rows = [
        { flags: { openconnect: false }, key: "err.noOpenconnect" },
        { flags: { keyring: false }, key: "err.noKeyring" },
        { flags: { service: false }, key: "err.noService" },
      ];
      for (const lang of ["en", "it"]) {
        for (const row of rows) {
          s.stub.reset();
          Object.assign(s.stub.config, row.flags);
          const h = await s.open(t, { lang });
          const v = await h.until((v) => v.banner !== null, "the warning");
          assert.deepEqual(v.banner, { kind: "banner banner--error", text: TEXTS[platform][lang][row.key] }, `${lang} ${row.key}`);
        }
      }
    });
  });
}

describe("the page's own texts", () => {
  test("every keyed element of the markup holds its English text and a known key", () => {
    const html = fs.readFileSync(path.join(WEB_DIR, "index.html"), "utf8");
    const keyed = [...html.matchAll(/data-i18n="([^"]+)">([^<]*)</g)];
    assert.deepEqual(
      keyed.map((m) => m[1]),
      [
        "session.tagline", "stats.download", "stats.upload", "latency.none",
        "otp.title", "otp.subtitle", "action.cancel", "otp.connect",
        "config.title", "config.server", "config.username", "config.password", "config.keyringNote",
        "config.advanced", "config.cert", "config.optional", "action.cancel", "config.save",
      ],
    );
    for (const [, key, text] of keyed) {
      assert.ok(key in WINDOWS.en, "unknown key " + key);
      assert.equal(text, WINDOWS.en[key], key);
    }
  });
});

describe("choosing, storing and switching the language", () => {
  const s = useSuite();

  const choices = [
    { stored: undefined, locale: "en-US", lang: "en" },
    { stored: undefined, locale: "en-GB", lang: "en" },
    { stored: undefined, locale: "it-IT", lang: "it" },
    { stored: undefined, locale: "it-CH", lang: "it" },
    { stored: undefined, locale: "de-DE", lang: "en" },
    { stored: "it", locale: "en-US", lang: "it" },
    { stored: "en", locale: "it-IT", lang: "en" },
    { stored: "fr", locale: "it-IT", lang: "it" },
    { stored: "fr", locale: "en-US", lang: "en" },
    { stored: "IT", locale: "en-US", lang: "en" },
    { stored: "", locale: "it-CH", lang: "it" },
  ];
  for (const c of choices) {
    test(`stored ${JSON.stringify(c.stored)} with browser language ${c.locale} gives ${c.lang}`, async (t) => {
      const h = await s.open(t, { lang: c.stored, locale: c.locale });
      const v = await h.started();
      assert.equal(v.lang, c.lang);
      assert.equal(v.ring, TEXTS.windows[c.lang]["ring.disconnected"]);
      assert.equal(v.latency, TEXTS.windows[c.lang]["latency.none"]);
      assert.deepEqual(v.pressed, [`it=${c.lang === "it"}`, `en=${c.lang === "en"}`]);
    });
  }

  test("a language button switches every keyed text, stores the choice and survives a reload", async (t) => {
    const h = await s.open(t, { locale: "en-US" });
    await h.started();
    await h.page.click('.lang__btn[data-lang="it"]');
    let v = await h.until((v) => v.lang === "it", "Italian");
    assert.deepEqual(v.pressed, ["it=true", "en=false"]);
    assert.equal(await h.page.evaluate(() => localStorage.getItem("orva.lang")), "it");
    const keyed = await h.page.evaluate(() =>
      Array.from(document.querySelectorAll("[data-i18n]")).map((e) => [e.dataset.i18n, e.textContent]),
    );
    for (const [key, text] of keyed) {
      if (key === "session.tagline" || key === "latency.none") continue; // follow the state
      assert.equal(text, TEXTS.windows.it[key], key);
    }
    assert.equal(v.ring, "NON CONNESSO");
    assert.equal(v.session, "Tunnel dedicato · OpenConnect");

    await h.page.reload({ waitUntil: "domcontentloaded" });
    v = await h.started();
    assert.equal(v.lang, "it");

    await h.page.click('.lang__btn[data-lang="en"]');
    v = await h.until((v) => v.lang === "en", "English");
    assert.equal(await h.page.evaluate(() => localStorage.getItem("orva.lang")), "en");
    assert.equal(v.ring, "DISCONNECTED");
    assert.equal(v.name, "Orva Cairn");
  });

  test("switching while connected re-renders at once, decimal comma included", async (t) => {
    s.stub.status = { state: "connected", ip: "10.8.0.2", uptime: 65, downBps: 12345678, upBps: 2500000, latencyMs: 20 };
    const h = await s.open(t);
    let v = await h.until((v) => v.state === "connected");
    assert.equal(v.down, "12.3");
    const polls = s.stub.apiRequests("GET /api/status").length;
    await h.page.click('.lang__btn[data-lang="it"]');
    v = await h.until((v) => v.lang === "it");
    assert.equal(s.stub.apiRequests("GET /api/status").length, polls, "no poll was needed");
    assert.deepEqual(
      [v.ring, v.hint, v.session, v.down, v.downUnit, v.up, v.upUnit, v.latency],
      ["CONNESSO", "Tocca per disconnetterti", "Sessione 00:01:05 · 10.8.0.2", "12,3", "Mb/s", "2,5", "Mb/s", "Latenza 20 ms"],
    );
  });

  test("a banner already shown keeps the language it was raised in", async (t) => {
    s.stub.config.service = false;
    const h = await s.open(t);
    await h.until((v) => v.banner !== null);
    await h.page.click('.lang__btn[data-lang="it"]');
    const v = await h.until((v) => v.lang === "it");
    assert.equal(v.banner.text, TEXTS.windows.en["err.noService"]);
    assert.equal(v.ring, "NON CONNESSO");
  });

  test("the password hint of an open settings dialog follows a change of language", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#node");
    const hint = () => h.page.textContent("#passwordHint");
    assert.equal(await hint(), "Leave blank to keep the current password.");
    await h.page.click('.lang__btn[data-lang="it"]');
    assert.equal(await hint(), "Lascia vuoto per non modificarla.");
  });

  test("the language switch stays usable while a dialog is open", async (t) => {
    const h = await s.open(t);
    await h.started();
    await h.page.click("#ring");
    await h.until((v) => v.otpOpen);
    await h.page.click('.lang__btn[data-lang="it"]');
    const v = await h.until((v) => v.lang === "it");
    assert.equal(v.otpOpen, true);
    assert.equal(await h.page.textContent("#otpTitle"), "Codice OTP");
  });
});
