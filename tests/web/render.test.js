// Rendering a status: the table of the four states in both languages, speeds, uptime,
// latency and the node panel.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const { useSuite } = require("./support/suite");
const { TEXTS } = require("./support/texts");

const T = TEXTS.windows;
const pick = (v, keys) => Object.fromEntries(keys.map((k) => [k, v[k]]));

const unconfigured = { server: "", username: "", serverCert: "", hasPassword: false, configured: false };
const noPassword = { hasPassword: false, configured: false };

// Each row: the settings answer (merged into the stub's default), the status the
// service reports, and what the page must show, per language.
const rows = [
  {
    name: "connected with an address",
    status: { state: "connected", server: "gw.example.com", ip: "10.8.0.2", uptime: 3661, downBps: 12345678, upBps: 999500, latencyMs: 12.5 },
    want: (l) => ({
      state: "connected",
      ring: T[l]["ring.connected"],
      hint: T[l]["hint.disconnect"],
      session: (l === "en" ? "Session" : "Sessione") + " 01:01:01 · 10.8.0.2",
      down: l === "en" ? "12.3" : "12,3",
      downUnit: "Mb/s",
      up: "1000",
      upUnit: "kb/s",
      latency: (l === "en" ? "Latency" : "Latenza") + " 13 ms",
    }),
  },
  {
    name: "connected without an address or latency",
    status: { state: "connected", ip: "", uptime: 5, downBps: 0, upBps: 1000, latencyMs: 0 },
    want: (l) => ({
      state: "connected",
      ring: T[l]["ring.connected"],
      hint: T[l]["hint.disconnect"],
      session: (l === "en" ? "Session" : "Sessione") + " 00:00:05",
      down: "0",
      downUnit: "Mb/s",
      up: "1",
      upUnit: "kb/s",
      latency: T[l]["latency.none"],
    }),
  },
  {
    name: "connecting",
    status: { state: "connecting", server: "gw.example.com", downBps: 5000000, upBps: 5000, latencyMs: 40, uptime: 9 },
    want: (l) => ({
      state: "connecting",
      ring: T[l]["ring.connecting"],
      hint: T[l]["hint.connecting"],
      session: T[l]["session.authenticating"],
      down: "—",
      downUnit: "",
      up: "—",
      upUnit: "",
      latency: T[l]["latency.none"],
    }),
  },
  {
    name: "error while configured",
    status: { state: "error", error: "openconnect exited with code 1", downBps: 5000000, latencyMs: 40 },
    want: (l) => ({
      state: "error",
      ring: T[l]["ring.error"],
      hint: T[l]["hint.connect"],
      session: T[l]["session.interrupted"],
      down: "—",
      downUnit: "",
      up: "—",
      upUnit: "",
      latency: T[l]["latency.none"],
    }),
  },
  {
    name: "error without a stored password",
    cfg: noPassword,
    status: { state: "error", error: "x" },
    want: (l) => ({ state: "error", ring: T[l]["ring.error"], hint: T[l]["hint.setup"] }),
  },
  {
    name: "disconnected while configured",
    status: { state: "disconnected", downBps: 5000000, latencyMs: 40 },
    want: (l) => ({
      state: "disconnected",
      ring: T[l]["ring.disconnected"],
      hint: T[l]["hint.connect"],
      session: T[l]["session.tagline"],
      down: "—",
      downUnit: "",
      up: "—",
      upUnit: "",
      latency: T[l]["latency.none"],
    }),
  },
  {
    name: "disconnected without a server",
    cfg: unconfigured,
    status: { state: "disconnected" },
    want: (l) => ({ state: "disconnected", ring: T[l]["ring.disconnected"], hint: T[l]["hint.setup"] }),
  },
  {
    name: "disconnected without a user name",
    cfg: { username: "" },
    status: { state: "disconnected" },
    want: (l) => ({ state: "disconnected", hint: T[l]["hint.setup"] }),
  },
  {
    name: "an empty state",
    status: { state: "", downBps: 5000000 },
    want: (l) => ({ state: "disconnected", ring: T[l]["ring.disconnected"], session: T[l]["session.tagline"], down: "—" }),
  },
  {
    name: "no state at all",
    status: {},
    want: (l) => ({ state: "disconnected", ring: T[l]["ring.disconnected"], hint: T[l]["hint.connect"] }),
  },
];

describe("the render table", () => {
  const s = useSuite();
  for (const lang of ["en", "it"]) {
    for (const row of rows) {
      test(`${row.name} (${lang})`, async (t) => {
        Object.assign(s.stub.config, row.cfg || {});
        s.stub.status = row.status;
        const h = await s.open(t, { lang });
        const want = row.want(lang);
        const v = await h.until((v) => v.state !== "loading", "the first rendering");
        assert.deepEqual(pick(v, Object.keys(want)), want);
      });
    }
  }
});

describe("formats", () => {
  const s = useSuite();

  // bits per second → [English number, Italian number, unit]
  const speeds = [
    [undefined, "0", "0", "Mb/s"],
    [0, "0", "0", "Mb/s"],
    [-5, "0", "0", "Mb/s"],
    [999, "0", "0", "Mb/s"],
    [1000, "1", "1", "kb/s"],
    [1499, "1", "1", "kb/s"],
    [1500, "2", "2", "kb/s"],
    [999499, "999", "999", "kb/s"],
    [999500, "1000", "1000", "kb/s"],
    [999999, "1000", "1000", "kb/s"],
    [1000000, "1.0", "1,0", "Mb/s"],
    [1050000, "1.1", "1,1", "Mb/s"],
    [1150000, "1.2", "1,2", "Mb/s"],
    [1949999, "1.9", "1,9", "Mb/s"],
    [12345678, "12.3", "12,3", "Mb/s"],
    [999999999, "1000.0", "1000,0", "Mb/s"],
    [12345678901, "12345.7", "12345,7", "Mb/s"],
  ];
  for (const lang of ["en", "it"]) {
    test(`speeds in ${lang}: ${speeds.length} values, download and upload each on their own`, async (t) => {
      s.stub.status = { state: "connected" };
      const h = await s.open(t, { lang });
      await h.until((v) => v.state === "connected");
      let step = 0;
      // Each answer carries a fresh address, so the test knows when it has been rendered.
      const answer = async (status) => {
        step += 1;
        s.stub.status = Object.assign({ state: "connected", ip: "10.0.0." + step }, status);
        return h.pollOnce((v) => v.session.endsWith(" · 10.0.0." + step), "poll " + step);
      };
      for (const [bps, en, it, unit] of speeds) {
        const num = lang === "en" ? en : it;
        // The other direction gets a different value each time, so a mixed-up pair shows.
        const v = await answer({ downBps: bps, upBps: 2000 });
        assert.deepEqual([v.down, v.downUnit, v.up, v.upUnit], [num, unit, "2", "kb/s"], `download ${bps}`);
        const w = await answer({ downBps: 3000, upBps: bps });
        assert.deepEqual([w.up, w.upUnit, w.down, w.downUnit], [num, unit, "3", "kb/s"], `upload ${bps}`);
      }
    });
  }

  const uptimes = [
    [0, "00:00:00"],
    [5, "00:00:05"],
    [59, "00:00:59"],
    [60, "00:01:00"],
    [3599, "00:59:59"],
    [3600, "01:00:00"],
    [3661, "01:01:01"],
    [86399, "23:59:59"],
    [86400, "24:00:00"],
    [359999, "99:59:59"],
    [360000, "100:00:00"],
    [12.9, "00:00:12"],
    [-1, "00:00:00"],
    ["61", "00:00:00"],
    [null, "00:00:00"],
    [undefined, "00:00:00"],
  ];
  test(`uptime: ${uptimes.length} values`, async (t) => {
    s.stub.status = { state: "connected", ip: "10.1.2.3" };
    const h = await s.open(t);
    await h.until((v) => v.state === "connected");
    let step = 0;
    for (const [uptime, text] of uptimes) {
      step += 1;
      s.stub.status = { state: "connected", ip: "10.1.2." + step, uptime };
      const v = await h.pollOnce((v) => v.session.endsWith(" · 10.1.2." + step), "poll " + step);
      assert.equal(v.session, "Session " + text + " · 10.1.2." + step, `uptime ${JSON.stringify(uptime)}`);
    }
  });

  const latencies = [
    ["connected", 12.5, "Latency 13 ms"],
    ["connected", 12.4, "Latency 12 ms"],
    ["connected", 250, "Latency 250 ms"],
    ["connected", 0, "Latency —"],
    ["connected", -3, "Latency —"],
    ["connected", undefined, "Latency —"],
    ["connecting", 40, "Latency —"],
    ["error", 40, "Latency —"],
    ["disconnected", 40, "Latency —"],
  ];
  test(`latency: ${latencies.length} cases`, async (t) => {
    const h = await s.open(t);
    await h.started();
    // Every case lies between two renderings of a different latency, and the awaited
    // view is the case's own: a wrong text times out showing what the page had.
    for (const [state, latencyMs, text] of latencies) {
      s.stub.status = { state: "connected", latencyMs: 999 };
      await h.pollOnce((v) => v.latency === "Latency 999 ms", "the separator");
      s.stub.status = { state, latencyMs, error: "e" };
      const v = await h.pollOnce((v) => v.state === state && v.latency !== "Latency 999 ms", `${state} ${latencyMs}`);
      assert.equal(v.latency, text, `${state} ${latencyMs}`);
    }
  });
});

describe("the node panel", () => {
  const s = useSuite();

  const cases = [
    {
      name: "no server configured",
      cfg: unconfigured,
      status: { state: "disconnected" },
      want: { nodeEmpty: true, badge: "–", name: "Unconfigured", host: "Tap to set up", nodeLabel: "Unconfigured — Settings" },
    },
    {
      name: "a server without credentials still shows the node",
      cfg: { server: "vpn.corp.test", username: "", hasPassword: false },
      status: { state: "disconnected" },
      want: { nodeEmpty: false, badge: "OC", name: "Orva Cairn", host: "vpn.corp.test", nodeLabel: "Settings — vpn.corp.test" },
    },
    {
      name: "connected to another gateway shows the status's server",
      cfg: {},
      status: { state: "connected", server: "gw2.example.com" },
      want: { nodeEmpty: false, host: "gw2.example.com", nodeLabel: "Settings — vpn.example.com" },
    },
    {
      name: "connecting shows the status's server",
      cfg: {},
      status: { state: "connecting", server: "gw3.example.com" },
      want: { host: "gw3.example.com" },
    },
    {
      name: "connected without a server in the status falls back to the settings",
      cfg: {},
      status: { state: "connected", server: "" },
      want: { host: "vpn.example.com" },
    },
    {
      name: "error keeps the settings' server",
      cfg: {},
      status: { state: "error", server: "gw4.example.com", error: "x" },
      want: { host: "vpn.example.com" },
    },
    {
      name: "disconnected keeps the settings' server",
      cfg: {},
      status: { state: "disconnected", server: "gw5.example.com" },
      want: { host: "vpn.example.com" },
    },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      Object.assign(s.stub.config, c.cfg);
      s.stub.status = c.status;
      const h = await s.open(t);
      const v = await h.started();
      assert.deepEqual(pick(v, Object.keys(c.want)), c.want);
    });
  }

  test("in Italian the labels are Italian", async (t) => {
    Object.assign(s.stub.config, unconfigured);
    const h = await s.open(t, { lang: "it" });
    const v = await h.started();
    assert.deepEqual(pick(v, ["badge", "name", "host", "nodeLabel"]), {
      badge: "–",
      name: "Non configurato",
      host: "Tocca per configurare",
      nodeLabel: "Non configurato — Impostazioni",
    });
  });

  test("before any status the node panel is already rendered from the settings", async (t) => {
    s.stub.on("GET /api/status", () => new Promise(() => {})); // never answered
    const h = await s.open(t);
    const v = await h.until((v) => v.host === "vpn.example.com", "the node panel");
    assert.equal(v.state, "loading");
    assert.equal(v.ring, "···");
  });

  test("a refused or failed poll leaves the last rendering and raises nothing", async (t) => {
    s.stub.status = { state: "connected", uptime: 7 };
    const h = await s.open(t);
    await h.until((v) => v.state === "connected");
    s.stub.on("GET /api/status", () => ({ status: 503, json: { error: "busy" } }));
    await h.pollOnce();
    let v = await h.settle();
    assert.equal(v.state, "connected");
    assert.equal(v.session, "Session 00:00:07");
    assert.equal(v.banner, null);
    s.stub.on("GET /api/status", () => ({ destroy: true }));
    await h.pollOnce();
    v = await h.settle();
    assert.equal(v.state, "connected");
    assert.equal(v.banner, null);
  });
});
