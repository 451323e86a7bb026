// Per-file fixture: one stub server and one browser, a fresh page per test.
"use strict";

const { before, after, beforeEach } = require("node:test");
const { Stub } = require("./stub");
const { launchBrowser } = require("./browser");
const { openPage } = require("./page");

function useSuite(stubOptions = {}) {
  const s = { stub: null, browser: null };
  before(async () => {
    s.stub = await new Stub(stubOptions).start();
    s.browser = await launchBrowser();
  });
  after(async () => {
    if (s.browser) await s.browser.close();
    if (s.stub) await s.stub.stop();
  });
  beforeEach(() => {
    s.stub.reset();
  });
  // Opens the page for test t; the page is closed (and checked for script errors and
  // refused resources) when the test ends.
  s.open = async (t, opts) => {
    const h = await openPage(s.browser, s.stub, opts);
    t.after(() => h.close());
    return h;
  };
  return s;
}

module.exports = { useSuite };
