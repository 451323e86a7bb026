// Debian's Chromium, headless, driven by playwright-core. Nothing leaves the machine: the
// host resolver maps every name but the loopback ones to "not found", so the web-font
// host fails at once and the page falls back to its local fonts.
"use strict";

const path = require("node:path");
const { chromium } = require("playwright-core");

const CHROMIUM = process.env.ORVA_CHROMIUM || "/usr/bin/chromium";
const SHOTS_DIR = process.env.ORVA_WEB_SHOTS || path.resolve(__dirname, "..", "shots");

const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  ...(process.env.ORVA_EXTRA_ARGS ? process.env.ORVA_EXTRA_ARGS.split(" ") : []),
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
];

// One browser per test file. Playwright starts it on a fresh profile folder of its own
// (and removes it on close); each test then gets a fresh context: its own storage,
// locale, window size and motion preference.
async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
}

module.exports = { launchBrowser, CHROMIUM, ARGS, SHOTS_DIR };
