// A stand-in for the desktop client's loopback server: serves the page's files straight
// from src/web and answers the four API routes with whatever the test scripts, so that
// every state the page can be in is reachable without a tunnel service.
"use strict";

const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");

const WEB_DIR = process.env.ORVA_WEB_DIR || path.resolve(__dirname, "..", "..", "..", "src", "web");
const TOKEN = "5f0c2e8a9b1d4f6e7a3c5b2d8e0f1a4c6b9d2e5f8a1c4b7d0e3f6a9c2b5d8e1f";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

function defaultConfig() {
  return {
    server: "vpn.example.com",
    username: "jdoe",
    serverCert: "",
    hasPassword: true,
    configured: true,
    keyring: true,
    openconnect: true,
    service: true,
  };
}

// A promise with its resolve exposed, for answers held back until the test says so.
function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

class Stub {
  // platform: when set, the page's data-platform marker is rewritten to it, as the
  // Linux build does when it embeds the page.
  constructor({ platform } = {}) {
    this.platform = platform;
    this.token = TOKEN;
    this.reset();
  }

  reset() {
    this.config = defaultConfig();
    this.status = { state: "disconnected" };
    this.requests = [];
    this.answered = 0;
    // "METHOD /path" → (req) => answer | Promise<answer>; an answer is
    // { status, json } or { status, raw } or { destroy: true }.
    this.routes = new Map();
    this.routes.set("GET /api/config", () => ({ status: 200, json: this.config }));
    this.routes.set("GET /api/status", () => ({ status: 200, json: this.status }));
    this.routes.set("POST /api/connect", () => {
      this.status = { state: "connecting", server: this.config.server };
      return { status: 202, json: this.status };
    });
    this.routes.set("POST /api/disconnect", () => {
      this.status = { state: "disconnected" };
      return { status: 200, json: this.status };
    });
    this.routes.set("POST /api/config", (req) => {
      const b = req.json || {};
      this.config = Object.assign({}, this.config, {
        server: b.server,
        username: b.username,
        serverCert: b.serverCert,
        hasPassword: this.config.hasPassword || (b.password || "") !== "",
      });
      this.config.configured = this.config.hasPassword;
      return { status: 200, json: this.config };
    });
  }

  on(route, handler) {
    this.routes.set(route, handler);
  }

  apiRequests(route) {
    return this.requests.filter((r) => r.method + " " + r.path === route);
  }

  async start() {
    this.server = http.createServer((req, res) => this.handle(req, res));
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.origin = "http://127.0.0.1:" + this.server.address().port;
    return this;
  }

  url(token = this.token) {
    return token === null ? this.origin + "/" : this.origin + "/?token=" + encodeURIComponent(token);
  }

  async stop() {
    if (!this.server) return;
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  handle(req, res) {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url, "http://stub");
      if (!url.pathname.startsWith("/api/")) {
        this.serveFile(url.pathname, res);
        return;
      }
      const body = Buffer.concat(chunks).toString("utf8");
      let json;
      try {
        json = body ? JSON.parse(body) : undefined;
      } catch (e) {
        json = undefined;
      }
      const record = {
        method: req.method,
        path: url.pathname,
        headers: req.headers,
        body,
        json,
      };
      this.requests.push(record);
      const given = String(req.headers.authorization || "");
      const bare = given.startsWith("Bearer ") ? given.slice(7) : given;
      if (bare !== this.token) {
        this.reply(res, { status: 401, json: { error: "unauthorized" } });
        return;
      }
      const handler = this.routes.get(req.method + " " + url.pathname);
      if (!handler) {
        this.reply(res, { status: 405, json: { error: "POST required" } });
        return;
      }
      Promise.resolve()
        .then(() => handler(record))
        .then((answer) => this.reply(res, answer))
        .catch((err) => this.reply(res, { status: 500, json: { error: String(err) } }));
    });
  }

  reply(res, answer) {
    this.answered += 1;
    if (answer.destroy) {
      res.socket.destroy();
      return;
    }
    const headers = { "Cache-Control": "no-store" };
    let payload = "";
    if (answer.raw !== undefined) {
      payload = answer.raw;
      if (answer.type) headers["Content-Type"] = answer.type;
    } else {
      headers["Content-Type"] = "application/json; charset=utf-8";
      payload = JSON.stringify(answer.json) + "\n";
    }
    res.writeHead(answer.status, headers);
    res.end(payload);
  }

  serveFile(pathname, res) {
    const name = pathname === "/" ? "index.html" : pathname.slice(1);
    const file = path.join(WEB_DIR, name);
    if (name.includes("/") || name.includes("..") || !fs.existsSync(file)) {
      res.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
      res.end("404 page not found\n");
      return;
    }
    let content = fs.readFileSync(file);
    if (name === "index.html" && this.platform) {
      content = Buffer.from(
        content.toString("utf8").replace('data-platform="windows"', `data-platform="${this.platform}"`),
      );
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(name)] || "application/octet-stream" });
    res.end(content);
  }
}

module.exports = { Stub, deferred, defaultConfig, WEB_DIR };
