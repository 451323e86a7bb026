// Lanestrider · Orva Cairn — the page's controller.
//
// Takes the session token from the page's address, talks to the loopback API with it,
// polls the tunnel status once a second and renders it, and carries out the user's
// actions: connect with a one-time code, disconnect, edit the settings, switch language.
// Every text goes onto the page as plain text (textContent), never as markup.
"use strict";

const TOKEN = new URLSearchParams(window.location.search).get("token") || "";
const POLL_MS = 1000;
const OTP_LEN = 6;
const LANG_KEY = "orva.lang";

// Text table. A function entry is a pattern filled with arguments.
const I18N = {
  en: {
    "ring.disconnected": "DISCONNECTED",
    "ring.connecting": "CONNECTING…",
    "ring.connected": "CONNECTED",
    "ring.error": "ERROR",
    "ring.loading": "···",
    "hint.connect": "Tap to connect",
    "hint.disconnect": "Tap to disconnect",
    "hint.connecting": "Connecting…",
    "hint.setup": "Tap to set up",
    "session.tagline": "Dedicated tunnel · OpenConnect",
    "session.authenticating": "Authenticating…",
    "session.interrupted": "Connection interrupted",
    "session.uptime": (uptime, ip) => "Session " + uptime + (ip ? " · " + ip : ""),
    "node.name": "Orva Cairn",
    "node.unconfigured": "Unconfigured",
    "stats.download": "Download",
    "stats.upload": "Upload",
    "latency.none": "Latency —",
    "latency.value": (ms) => "Latency " + ms + " ms",
    "otp.title": "One-time code",
    "otp.subtitle": "Enter the code from your authenticator",
    "otp.connect": "Connect",
    "action.cancel": "Cancel",
    "config.title": "Settings",
    "config.server": "Server VPN",
    "config.username": "User",
    "config.password": "Password",
    "config.keyringNote": "Stored in your system keyring (Secret Service).",
    "config.passwordKeep": "Leave blank to keep the current password.",
    "config.advanced": "Advanced options",
    "config.cert": "Self-signed certificate pin",
    "config.optional": "(optional)",
    "config.save": "Save",
    "err.serverUser": "Server and username are required.",
    "err.password": "Enter your AD password.",
    "err.otp": "Enter your one-time code.",
    "err.noOpenconnect": "openconnect was not found. Install OpenConnect for Windows to connect.",
    "err.noKeyring": "Windows Credential Manager is unavailable, so the password cannot be stored.",
    "err.noService": "The ORVA VPN service is not running. Reinstall the app, or start the “orva-vpn” service.",
    "note.setup": "Set the server and your credentials to connect.",
    "err.token": "Session token missing: restart the application.",
    "err.config": (message) => "Could not read configuration: " + message,
    "ok.saved": "Settings saved.",
  },
  it: {
    "ring.disconnected": "NON CONNESSO",
    "ring.connecting": "CONNESSIONE…",
    "ring.connected": "CONNESSO",
    "ring.error": "ERRORE",
    "ring.loading": "···",
    "hint.connect": "Tocca per connetterti",
    "hint.disconnect": "Tocca per disconnetterti",
    "hint.connecting": "Connessione in corso…",
    "hint.setup": "Tocca per configurare",
    "session.tagline": "Tunnel dedicato · OpenConnect",
    "session.authenticating": "Autenticazione e handshake…",
    "session.interrupted": "Connessione interrotta",
    "session.uptime": (uptime, ip) => "Sessione " + uptime + (ip ? " · " + ip : ""),
    "node.name": "Orva Cairn",
    "node.unconfigured": "Non configurato",
    "stats.download": "Download",
    "stats.upload": "Upload",
    "latency.none": "Latenza —",
    "latency.value": (ms) => "Latenza " + ms + " ms",
    "otp.title": "Codice OTP",
    "otp.subtitle": "Inserisci il codice del tuo autenticatore",
    "otp.connect": "Connetti",
    "action.cancel": "Annulla",
    "config.title": "Impostazioni",
    "config.server": "Server VPN",
    "config.username": "Utente",
    "config.password": "Password",
    "config.keyringNote": "Salvata nel portachiavi di sistema (Secret Service).",
    "config.passwordKeep": "Lascia vuoto per non modificarla.",
    "config.advanced": "Opzioni avanzate",
    "config.cert": "Pin certificato self-signed",
    "config.optional": "(facoltativo)",
    "config.save": "Salva",
    "err.serverUser": "Server e utente sono obbligatori.",
    "err.password": "Inserisci la password AD.",
    "err.otp": "Inserisci il codice OTP.",
    "err.noOpenconnect": "openconnect non è stato trovato. Installa OpenConnect per Windows per connetterti.",
    "err.noKeyring": "Gestione credenziali di Windows non disponibile: impossibile salvare la password.",
    "err.noService": "Il servizio VPN ORVA non è in esecuzione. Reinstalla l’app oppure avvia il servizio “orva-vpn”.",
    "note.setup": "Imposta il server e le credenziali per connetterti.",
    "err.token": "Token di sessione mancante: riavvia l’applicazione.",
    "err.config": (message) => "Impossibile leggere la configurazione: " + message,
    "ok.saved": "Impostazioni salvate.",
  },
};

// The two warnings that name the platform's own facilities. The page ships marked
// data-platform="windows"; the Linux build rewrites the marker to "linux" when it embeds
// the page, and then these texts replace the Windows ones.
const PLATFORM_TEXTS = {
  linux: {
    en: {
      "err.noOpenconnect": "openconnect was not found. Install the openconnect package to connect.",
      "err.noKeyring": "The system keyring (Secret Service) is unavailable, so the password cannot be stored.",
    },
    it: {
      "err.noOpenconnect": "openconnect non è stato trovato. Installa il pacchetto openconnect per connetterti.",
      "err.noKeyring": "Il portachiavi di sistema (Secret Service) non è disponibile: impossibile salvare la password.",
    },
  },
};

const PLATFORM = document.documentElement.dataset.platform || "windows";
if (Object.prototype.hasOwnProperty.call(PLATFORM_TEXTS, PLATFORM)) {
  Object.assign(I18N.en, PLATFORM_TEXTS[PLATFORM].en);
  Object.assign(I18N.it, PLATFORM_TEXTS[PLATFORM].it);
}

const STATES = ["disconnected", "connecting", "connected", "error"];

// Page state.
let lang = "en";
let cfg; // last settings answer; never holds the password
let lastStatus; // last status rendered (the API's or one made up here)
let lastState; // state of the last rendering

const $ = (id) => document.getElementById(id);
const el = {
  ring: $("ring"),
  ringLabel: $("ringLabel"),
  ringHint: $("ringHint"),
  sessionText: $("sessionText"),
  node: $("node"),
  nodeBadge: $("nodeBadge"),
  nodeName: $("nodeName"),
  nodeHost: $("nodeHost"),
  downValue: $("downValue"),
  downUnit: $("downUnit"),
  upValue: $("upValue"),
  upUnit: $("upUnit"),
  latencyText: $("latencyText"),
  otpOverlay: $("otpOverlay"),
  otpForm: $("otpForm"),
  configOverlay: $("configOverlay"),
  configForm: $("configForm"),
  server: $("server"),
  username: $("username"),
  password: $("password"),
  servercert: $("servercert"),
  passwordHint: $("passwordHint"),
  advanced: $("advanced"),
  banner: $("banner"),
};
const cells = Array.from(document.querySelectorAll(".otp__cell"));

// ---- texts ------------------------------------------------------------------------

function entry(key) {
  const table = I18N[lang];
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
}

function t(key, ...args) {
  const e = entry(key);
  return typeof e === "function" ? e(...args) : e;
}

function chooseLang() {
  let stored = null;
  try {
    stored = window.localStorage.getItem(LANG_KEY);
  } catch (e) {
    stored = null;
  }
  if (stored === "it" || stored === "en") return stored;
  const preferred = String(navigator.language || "").toLowerCase();
  return preferred.startsWith("it") ? "it" : "en";
}

function applyI18n() {
  document.documentElement.lang = lang;
  document.querySelectorAll("[data-i18n]").forEach((node) => {
    const e = entry(node.dataset.i18n);
    if (typeof e === "string") node.textContent = e;
  });
  document.querySelectorAll(".lang__btn").forEach((btn) => {
    btn.setAttribute("aria-pressed", btn.dataset.lang === lang ? "true" : "false");
  });
  if (lastStatus) render(lastStatus);
  else renderNode();
}

function setLang(value) {
  if (value !== "it" && value !== "en") return;
  lang = value;
  try {
    window.localStorage.setItem(LANG_KEY, value);
  } catch (e) {
    // Storage refused (private mode): the choice lasts for this page only.
  }
  applyI18n();
}

// ---- API --------------------------------------------------------------------------

async function api(path, method, body) {
  const init = {
    method: method || "GET",
    headers: {
      Authorization: "Bearer " + TOKEN,
      "Content-Type": "application/json",
    },
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  const res = await fetch(path, init);
  let data = null;
  try {
    const text = await res.text();
    data = text ? JSON.parse(text) : null;
  } catch (e) {
    data = null;
  }
  if (res.status < 200 || res.status > 299) {
    const message = data && data.error != null && data.error !== "" ? String(data.error) : "error " + res.status;
    throw new Error(message);
  }
  return data;
}

function messageOf(err) {
  return err && err.message != null ? String(err.message) : String(err);
}

// ---- settings record --------------------------------------------------------------

function text(value) {
  return typeof value === "string" ? value : "";
}

// Enough is known to try a connection.
function isConfigured() {
  return !!cfg && text(cfg.server) !== "" && text(cfg.username) !== "" && cfg.hasPassword === true;
}

// The node panel shows a server.
function nodeConfigured() {
  return !!cfg && text(cfg.server) !== "";
}

async function loadConfig() {
  try {
    cfg = await api("/api/config");
    renderNode();
    warnEnvironment();
  } catch (err) {
    banner("error", t("err.config", messageOf(err)));
  }
}

function warnEnvironment() {
  if (!cfg) return;
  if (cfg.service === false) banner("error", t("err.noService"));
  else if (cfg.openconnect === false) banner("error", t("err.noOpenconnect"));
  else if (cfg.keyring === false) banner("error", t("err.noKeyring"));
}

// ---- rendering --------------------------------------------------------------------

function stateOf(status) {
  const s = status && typeof status.state === "string" ? status.state : "";
  // An empty (or unknown) state reads as disconnected.
  return STATES.includes(s) ? s : "disconnected";
}

function fmtUptime(seconds) {
  let n = typeof seconds === "number" && Number.isFinite(seconds) ? Math.floor(seconds) : 0;
  if (n < 0) n = 0;
  const two = (v) => String(v).padStart(2, "0");
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  const s = n % 60;
  return two(h) + ":" + two(m) + ":" + two(s);
}

function setSpeed(valueEl, unitEl, bps) {
  const v = typeof bps === "number" && Number.isFinite(bps) ? bps : 0;
  let number;
  let unit;
  if (v >= 1000000) {
    // Tenths of a megabit, rounded half up on the whole count of 100 kb/s.
    number = (Math.round(v / 100000) / 10).toFixed(1);
    if (lang === "it") number = number.replace(".", ",");
    unit = "Mb/s";
  } else if (v >= 1000) {
    number = String(Math.round(v / 1000));
    unit = "kb/s";
  } else {
    number = "0";
    unit = "Mb/s";
  }
  valueEl.textContent = number;
  unitEl.textContent = unit;
}

function clearSpeeds() {
  el.downValue.textContent = "—";
  el.downUnit.textContent = "";
  el.upValue.textContent = "—";
  el.upUnit.textContent = "";
}

function render(status) {
  const s = status && typeof status === "object" ? status : {};
  lastStatus = s;
  const state = stateOf(s);
  document.body.dataset.state = state;

  const idleHint = isConfigured() ? t("hint.connect") : t("hint.setup");
  if (state === "connected") {
    el.ringLabel.textContent = t("ring.connected");
    el.ringHint.textContent = t("hint.disconnect");
    el.sessionText.textContent = t("session.uptime", fmtUptime(s.uptime), text(s.ip));
    setSpeed(el.downValue, el.downUnit, s.downBps);
    setSpeed(el.upValue, el.upUnit, s.upBps);
    const ms = typeof s.latencyMs === "number" ? s.latencyMs : 0;
    el.latencyText.textContent = ms > 0 ? t("latency.value", Math.round(ms)) : t("latency.none");
  } else {
    if (state === "connecting") {
      el.ringLabel.textContent = t("ring.connecting");
      el.ringHint.textContent = t("hint.connecting");
      el.sessionText.textContent = t("session.authenticating");
    } else if (state === "error") {
      el.ringLabel.textContent = t("ring.error");
      el.ringHint.textContent = idleHint;
      el.sessionText.textContent = t("session.interrupted");
    } else {
      el.ringLabel.textContent = t("ring.disconnected");
      el.ringHint.textContent = idleHint;
      el.sessionText.textContent = t("session.tagline");
    }
    clearSpeeds();
    el.latencyText.textContent = t("latency.none");
  }

  renderNode();

  if (state === "error") {
    if (lastState !== "error") banner("error", text(s.error) || t("session.interrupted"));
  } else if (lastState !== undefined && lastState !== state) {
    clearBanner();
  }
  lastState = state;
}

function renderNode() {
  if (!nodeConfigured()) {
    el.node.classList.add("node--empty");
    el.nodeBadge.textContent = "–";
    el.nodeName.textContent = t("node.unconfigured");
    el.nodeHost.textContent = t("hint.setup");
    el.node.setAttribute("aria-label", t("node.unconfigured") + " — " + t("config.title"));
    return;
  }
  el.node.classList.remove("node--empty");
  el.nodeBadge.textContent = "OC";
  el.nodeName.textContent = t("node.name");
  const live = lastStatus ? stateOf(lastStatus) : "";
  const liveServer = lastStatus ? text(lastStatus.server) : "";
  el.nodeHost.textContent =
    (live === "connected" || live === "connecting") && liveServer !== "" ? liveServer : text(cfg.server);
  el.node.setAttribute("aria-label", t("config.title") + " — " + text(cfg.server));
}

// ---- banner -----------------------------------------------------------------------

function banner(kind, message) {
  el.banner.className = "banner banner--" + kind;
  el.banner.textContent = message;
  el.banner.hidden = false;
}

function clearBanner() {
  el.banner.hidden = true;
  el.banner.textContent = "";
}

// ---- polling ----------------------------------------------------------------------

async function poll() {
  let status;
  try {
    status = await api("/api/status");
  } catch (err) {
    return; // the last rendering stays; the next poll tries again
  }
  render(status);
}

function startPolling() {
  poll();
  window.setInterval(poll, POLL_MS);
}

// ---- connect and disconnect -------------------------------------------------------

function ringTapped() {
  const shown = document.body.dataset.state;
  if (shown === "connected" || shown === "connecting") {
    disconnect();
  } else if (!isConfigured()) {
    openConfig();
    banner("info", t("note.setup"));
  } else {
    openOtp();
  }
}

async function connect(code) {
  closeOtp();
  clearBanner();
  render(Object.assign({}, lastStatus || {}, { state: "connecting" }));
  let answer;
  try {
    answer = await api("/api/connect", "POST", { otp: code });
  } catch (err) {
    render({ state: "error", error: messageOf(err) });
    return;
  }
  render(answer);
}

async function disconnect() {
  let answer;
  try {
    answer = await api("/api/disconnect", "POST");
  } catch (err) {
    banner("error", messageOf(err));
    return;
  }
  render(answer);
}

// ---- one-time-code dialog ---------------------------------------------------------

function openOtp() {
  cells.forEach((cell) => {
    cell.value = "";
  });
  el.otpOverlay.hidden = false;
  if (cells.length) cells[0].focus();
}

function closeOtp() {
  el.otpOverlay.hidden = true;
}

function otpValue() {
  return cells
    .map((cell) => cell.value)
    .join("")
    .replace(/[^0-9]/g, "");
}

function wireOtpCells() {
  cells.forEach((cell, index) => {
    const pos = index + 1;

    cell.addEventListener("input", () => {
      cell.value = cell.value.replace(/[^0-9]/g, "").slice(-1);
      if (cell.value !== "" && pos < OTP_LEN) cells[index + 1].focus();
    });

    cell.addEventListener("keydown", (e) => {
      if (e.key === "Backspace") {
        if (cell.value === "" && pos > 1) {
          e.preventDefault();
          cells[index - 1].focus();
          cells[index - 1].value = "";
        }
      } else if (e.key === "ArrowLeft") {
        if (pos > 1) cells[index - 1].focus();
      } else if (e.key === "ArrowRight") {
        if (pos < OTP_LEN) cells[index + 1].focus();
      }
    });

    cell.addEventListener("paste", (e) => {
      e.preventDefault();
      const pasted = e.clipboardData ? e.clipboardData.getData("text/plain") : "";
      const digits = pasted.replace(/[^0-9]/g, "").slice(0, OTP_LEN);
      for (let i = 0; i < digits.length; i++) cells[i].value = digits[i];
      cells[Math.min(digits.length, OTP_LEN - 1)].focus();
    });
  });
}

// ---- settings dialog --------------------------------------------------------------

function setPasswordHint(key) {
  // The hint keeps its key so that a change of language re-words it.
  el.passwordHint.dataset.i18n = key;
  el.passwordHint.textContent = t(key);
}

function openConfig() {
  el.server.value = cfg ? text(cfg.server) : "";
  el.username.value = cfg ? text(cfg.username) : "";
  el.servercert.value = cfg ? text(cfg.serverCert) : "";
  el.password.value = "";
  if (cfg && text(cfg.serverCert) !== "") el.advanced.open = true;
  setPasswordHint(cfg && cfg.hasPassword === true ? "config.passwordKeep" : "config.keyringNote");
  el.configOverlay.hidden = false;
  if (el.server.value === "") el.server.focus();
  else if (el.username.value === "") el.username.focus();
  else el.password.focus();
}

function closeConfig() {
  el.password.value = "";
  el.configOverlay.hidden = true;
}

async function saveConfig() {
  const server = el.server.value.trim();
  const username = el.username.value.trim();
  if (server === "" || username === "") {
    banner("warn", t("err.serverUser"));
    return;
  }
  const password = el.password.value;
  if ((!cfg || cfg.hasPassword !== true) && password === "") {
    banner("warn", t("err.password"));
    return;
  }
  let answer;
  try {
    answer = await api("/api/config", "POST", {
      server: server,
      username: username,
      password: password,
      serverCert: el.servercert.value.trim(),
    });
  } catch (err) {
    banner("error", messageOf(err));
    return;
  }
  cfg = answer;
  closeConfig();
  if (lastStatus) render(lastStatus);
  else renderNode();
  banner("info", t("ok.saved"));
}

// ---- events -----------------------------------------------------------------------

function wire() {
  el.ring.addEventListener("click", ringTapped);

  el.node.addEventListener("click", () => {
    const shown = document.body.dataset.state;
    if (shown !== "connected" && shown !== "connecting") openConfig();
  });

  el.otpForm.addEventListener("submit", (e) => {
    e.preventDefault();
    const code = otpValue();
    if (code === "") {
      banner("warn", t("err.otp"));
      return;
    }
    connect(code);
  });

  el.configForm.addEventListener("submit", (e) => {
    e.preventDefault();
    saveConfig();
  });

  document.querySelectorAll(".lang__btn").forEach((btn) => {
    btn.addEventListener("click", () => setLang(btn.dataset.lang));
  });

  document.querySelectorAll("[data-close]").forEach((btn) => {
    btn.addEventListener("click", () => {
      if (btn.dataset.close === "otp") closeOtp();
      else closeConfig();
    });
  });

  [el.otpOverlay, el.configOverlay].forEach((overlay) => {
    overlay.addEventListener("click", (e) => {
      if (e.target === overlay) overlay.hidden = true;
    });
  });

  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    if (!el.otpOverlay.hidden) closeOtp();
    else if (!el.configOverlay.hidden) closeConfig();
  });

  wireOtpCells();
}

// ---- start-up ---------------------------------------------------------------------

function start() {
  lang = chooseLang();
  wire();
  applyI18n();
  if (TOKEN === "") {
    banner("error", t("err.token"));
    return;
  }
  loadConfig().then(startPolling);
}

start();
