'use strict';
// RirazOduz page logic. The shell comes first (state, bridge, rendering helpers,
// navigation, notices, themes, polling, Settings); each view follows in its own group.
//
// A view joins the shell by declaring a top-level `function` with the name that VIEWS
// gives for its id (showView and the polling look it up by that name when they run),
// and by adding its button handlers to ACTIONS (buttons carry data-action).

// ---------------------------------------------------------------------------
// Page state

const state = {
  role: 'unset',
  currentView: null,
  liveHistory: [],
  agentLiveHistory: [],
};

const HISTORY_LIMIT = 60;
const POLL_INTERVAL_MS = 2500;

// Appends one throughput sample to a live history, dropping the oldest beyond the cap.
function pushSample(history, value) {
  history.push(value);
  if (history.length > HISTORY_LIMIT) history.splice(0, history.length - HISTORY_LIMIT);
  return history;
}

// ---------------------------------------------------------------------------
// Bridge

function bridgeMissingError() {
  return new Error('command bridge not available — open this page in the RirazOduz window');
}

// Looks the bridge up on every call, so nothing holds on to a stale one.
function invoke(name, args) {
  const bridge = window.__BRIDGE__;
  if (!bridge || typeof bridge.invokeCommand !== 'function') return Promise.reject(bridgeMissingError());
  try {
    return Promise.resolve(bridge.invokeCommand(name, args ?? {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Commands that exist locally and as remote_ forms act on the paired Agent in the Console role.
function callRig(name, args) {
  return invoke(state.role === 'console' ? 'remote_' + name : name, args ?? {});
}

// The text of a rejection: the bridge rejects with plain strings.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err === null || err === undefined) return 'unknown error';
  try {
    const json = JSON.stringify(err);
    if (typeof json === 'string') return json;
  } catch (_) { /* fall through */ }
  return String(err);
}

// ---------------------------------------------------------------------------
// Safe rendering: markup is built only through `html`, which escapes every
// interpolated value unless it is markup that `html` built itself.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

class SafeHtml {
  constructor(text) { this.text = text; }
  toString() { return this.text; }
}

function htmlPart(value) {
  if (value instanceof SafeHtml) return value.text;
  if (Array.isArray(value)) return value.map(htmlPart).join('');
  return escapeHtml(value);
}

function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += htmlPart(values[i]) + strings[i + 1];
  return new SafeHtml(out);
}

// Replaces an element's content in one step; plain text is escaped.
function setHtml(el, markup) {
  if (el) el.innerHTML = htmlPart(markup);
}

function byId(id) {
  return document.getElementById(id);
}

function setText(id, value) {
  const el = byId(id);
  if (el) el.textContent = value === null || value === undefined ? '' : String(value);
}

// A decimal number written as text: digits with an optional sign, fraction and exponent,
// nothing around them (no blanks, no hexadecimal, no "Infinity").
const DECIMAL_TEXT = /^[-+]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?$/;

// A number from the back end or a paired Agent, or null when it is missing or not finite.
// Only numbers and decimal number texts count: a list, a blank text or "0x1f" is no number.
function finiteNumber(value) {
  let n = null;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && DECIMAL_TEXT.test(value)) n = Number(value);
  return n !== null && Number.isFinite(n) ? n : null;
}

// digits undefined writes the number as it is; a missing value gives the placeholder.
function formatNumber(value, digits, placeholder = '—') {
  const n = finiteNumber(value);
  if (n === null) return placeholder;
  return digits === undefined ? String(n) : n.toFixed(digits);
}

// Text from the back end, or the fallback when it is missing or empty.
function textOr(value, fallback) {
  return value === null || value === undefined || value === '' ? fallback : String(value);
}

// Classes come only from these tables; anything else falls back to a neutral kind.
const CHIP_KINDS = new Set(['ok', 'warn', 'err', 'info', 'mlo', 'neutral']);
const BANNER_KINDS = new Set(['warn', 'info', 'err']);
const TOAST_KINDS = new Set(['ok', 'err', 'warn', 'info']);
const ICONS = new Set([
  'status', 'radio', 'live', 'settings', 'link', 'grid', 'target', 'users', 'traffic', 'gauge', 'check',
  'flag', 'wifi', 'book', 'file', 'moon', 'user', 'server', 'monitor', 'key', 'save', 'refresh', 'alert', 'info',
]);

function icon(name) {
  const id = ICONS.has(name) ? name : 'info';
  return new SafeHtml(`<svg class="ic"><use href="#i-${id}"/></svg>`);
}

function chip(kind, label) {
  const k = CHIP_KINDS.has(kind) ? kind : 'neutral';
  return html`<span class="chip ${new SafeHtml(k)}">${label}</span>`;
}

// bold and rest are text; the banner icon follows the kind.
function banner(kind, bold, rest) {
  const k = BANNER_KINDS.has(kind) ? kind : 'info';
  return html`<div class="banner ${new SafeHtml(k)}">${icon(k === 'info' ? 'info' : 'alert')}<div><b>${bold}</b>${rest ?? ''}</div></div>`;
}

function emptyState(iconName, title, body) {
  return html`<div class="empty">${icon(iconName)}<div class="em-title">${title}</div><div class="em-body">${body}</div></div>`;
}

// ---------------------------------------------------------------------------
// Small shared formatters

function relTime(unixSeconds) {
  const t = finiteNumber(unixSeconds);
  if (t === null) return '—';
  const age = Math.max(0, Math.floor(Date.now() / 1000 - t));
  if (age < 60) return age + 's';
  if (age < 3600) return Math.floor(age / 60) + 'm';
  if (age < 86400) return Math.floor(age / 3600) + 'h';
  return Math.floor(age / 86400) + 'd';
}

function formatDuration(seconds) {
  const s = finiteNumber(seconds);
  if (s === null) return '—';
  if (s >= 3600) return Math.round(s / 3600) + ' hr';
  if (s >= 60) return Math.round(s / 60) + ' min';
  return s + ' s';
}

function formatSetup(setup) {
  if (setup === 'both') return 'OTA + Wired';
  if (setup === 'ota_only') return 'OTA only';
  return 'Wired RF only';
}

function formatGen(gen) {
  return textOr(gen, '').replace('wifi', 'Wi-Fi ').replace('6e', '6E');
}

// ---------------------------------------------------------------------------
// Notices, footer status, dialogs

const TOAST_LIFETIME_MS = { err: 6000 };
const TOAST_DEFAULT_LIFETIME_MS = 3200;

function toast(kind, title, body) {
  const k = TOAST_KINDS.has(kind) ? kind : 'info';
  const stack = byId('toasts');
  if (!stack) return null;
  const el = document.createElement('div');
  el.className = 'toast ' + k;
  const bodyMarkup = body === null || body === undefined ? '' : html`<div class="toast-body">${body}</div>`;
  setHtml(el, html`<div class="toast-title">${title}</div>${bodyMarkup}`);
  stack.appendChild(el);
  setTimeout(() => el.remove(), TOAST_LIFETIME_MS[k] ?? TOAST_DEFAULT_LIFETIME_MS);
  return el;
}

// Runs `call` (an async function: one or more bridge commands and what goes with them).
// A failure shows an error notice titled `failTitle` with the failure's text and answers
// null; a success answers { answer } with what `call` answered (a command may answer null).
async function callOrNotify(failTitle, call) {
  try {
    return { answer: await call() };
  } catch (err) {
    toast('err', failTitle, errorText(err));
    return null;
  }
}

const RIG_DOT_CLASSES = { ok: 'rig-dot ok', err: 'rig-dot err' };

// The label wraps rather than cutting its end off (a Console's target ends in its port);
// its tooltip holds the whole text.
function updateRigFoot(kind, label) {
  const dot = byId('rig-dot');
  if (dot) dot.className = Object.hasOwn(RIG_DOT_CLASSES, kind) ? RIG_DOT_CLASSES[kind] : 'rig-dot';
  setText('rig-label', label);
  const el = byId('rig-label');
  if (el) el.title = el.textContent;
}

// The shell answers confirm() with its native OK/Cancel dialog; only OK goes on.
async function askConfirm(question) {
  try {
    return window.confirm(question) === true;
  } catch (err) {
    console.error('confirm', err);
    return false;
  }
}

async function windowAction(action) {
  try {
    const bridge = window.__BRIDGE__;
    if (!bridge || typeof bridge.currentWindow !== 'function') throw bridgeMissingError();
    const win = bridge.currentWindow();
    if (action === 'minimize') {
      await win.minimize();
    } else if (action === 'maximize') {
      if (await win.isMaximized()) await win.unmaximize();
      else await win.maximize();
    } else if (action === 'close') {
      await win.close();
    }
  } catch (err) {
    console.error('titlebar', err);
  }
}

// ---------------------------------------------------------------------------
// Themes

const THEME_KEY = 'rirazoduz-theme';
const THEME_CYCLE = [
  { id: 'nebula', attr: null, name: 'Nebula', mood: 'violet aurora' },
  { id: 'slate', attr: 'slate', name: 'Slate', mood: 'navy · mint accents' },
];

function toggleTheme() {
  const root = document.documentElement;
  const current = THEME_CYCLE.findIndex((t) => t.attr === root.getAttribute('data-theme'));
  const next = THEME_CYCLE[(current + 1) % THEME_CYCLE.length];
  if (next.attr) root.setAttribute('data-theme', next.attr);
  else root.removeAttribute('data-theme');
  try {
    window.localStorage.setItem(THEME_KEY, next.id);
  } catch (_) { /* the theme still applies for this session */ }
  toast('ok', next.name, next.mood);
}

// ---------------------------------------------------------------------------
// Navigation

// View id -> name of the function that shows it; null shows nothing.
const VIEWS = {
  'agent-status': 'refreshAgentStatus',
  'agent-radios': 'refreshAgentRadios',
  'agent-live': 'refreshAgentLive',
  'console-connection': 'refreshConsoleStatus',
  overview: 'refreshOverview',
  setup: 'loadConfig',
  stations: 'refreshStations',
  traffic: null,
  live: 'refreshLive',
  baseline: 'refreshBaseline',
  criteria: 'refreshCriteria',
  wifi8: 'refreshWifi8',
  tests: 'refreshTests',
  reports: 'refreshReports',
  settings: 'loadSettings',
};

// Found at call time, so a view added later is picked up without registering.
function pageFunction(name) {
  if (typeof name !== 'string') return null;
  const fn = globalThis[name];
  return typeof fn === 'function' ? fn : null;
}

function viewRefresher(viewId) {
  return Object.hasOwn(VIEWS, viewId) ? pageFunction(VIEWS[viewId]) : null;
}

// Starts a refresh without waiting; a refresh handles its own failures, so anything
// that still escapes only goes to the console.
function startRefresh(fn, ...args) {
  if (!fn) return;
  try {
    Promise.resolve(fn(...args)).catch((err) => console.error('refresh', err));
  } catch (err) {
    console.error('refresh', err);
  }
}

function showView(id) {
  for (const section of document.querySelectorAll('.view')) section.classList.remove('active');
  const section = byId('v-' + id);
  if (section && section.classList.contains('view')) section.classList.add('active');
  for (const item of document.querySelectorAll('.nav-item[data-view]')) {
    item.classList.toggle('active', item.dataset.view === id);
  }
  state.currentView = id;
  // A refresh learns that its view was just opened; the polling calls it without this.
  startRefresh(viewRefresher(id), { opened: true });
}

function applyRole(role) {
  state.role = role;
  const isAgent = role === 'agent';
  const badge = byId('role-badge');
  badge.textContent = isAgent ? 'Agent' : 'Console';
  badge.classList.toggle('agent', isAgent);
  byId('nav-agent').hidden = !isAgent;
  byId('nav-console').hidden = role !== 'console';
  showView(isAgent ? 'agent-status' : 'console-connection');
}

// ---------------------------------------------------------------------------
// First-run role chooser

const PICKABLE_ROLES = new Set(['agent', 'console']);
let rolePickPending = false;

// While the chooser shows, everything under it is inert, so the keyboard stays in the
// chooser: no Tab reaches the window buttons or the navigation behind the overlay.
function showRolePicker(on) {
  const picker = byId('role-picker');
  picker.classList.toggle('on', on);
  for (const el of document.body.children) {
    if (el !== picker && el.id !== 'toasts' && el instanceof HTMLElement) el.inert = on;
  }
  if (on) (picker.querySelector('.rp-card.suggest') || picker.querySelector('.rp-card')).focus();
}

async function pickRole(role) {
  // One pick at a time: the page takes a role once.
  if (!PICKABLE_ROLES.has(role) || rolePickPending || state.role !== 'unset') return;
  rolePickPending = true;
  const set = await callOrNotify('Failed to set role', () => invoke('role_set', { role }));
  rolePickPending = false;
  if (!set) return;
  showRolePicker(false);
  applyRole(role);
  toast('ok', 'Role set — ' + role, 'Restart the app to fully activate the ' + role + ' bootstrap');
}

// ---------------------------------------------------------------------------
// Polling: only live views refresh on the timer.

async function pollOverviewThroughput() {
  let snapshot;
  try {
    snapshot = await callRig('measure_snapshot');
  } catch (_) {
    return;
  }
  if (snapshot && typeof snapshot === 'object') setText('ov-mbps', formatNumber(snapshot.aggregate_mbps, 1));
}

// role -> view -> what a tick does.
const POLLED_VIEWS = {
  agent: {
    'agent-live': () => pageFunction('refreshAgentLive'),
    'agent-status': () => pageFunction('refreshAgentStatus'),
  },
  console: {
    live: () => pageFunction('refreshLive'),
    'console-connection': () => pageFunction('refreshConsoleStatus'),
    overview: () => pollOverviewThroughput,
  },
};

// role -> what a tick refreshes whatever view is on screen, unless that view's own refresh
// does it: the Console's link status in the sidebar foot.
const POLLED_ALWAYS = {
  console: { refresh: () => pageFunction('refreshLinkFoot'), unlessView: 'console-connection' },
};

function pollTick() {
  const always = Object.hasOwn(POLLED_ALWAYS, state.role) ? POLLED_ALWAYS[state.role] : null;
  if (always && state.currentView !== always.unlessView) startRefresh(always.refresh());
  const byView = Object.hasOwn(POLLED_VIEWS, state.role) ? POLLED_VIEWS[state.role] : null;
  if (!byView || !Object.hasOwn(byView, state.currentView)) return;
  startRefresh(byView[state.currentView]());
}

// ---------------------------------------------------------------------------
// Settings

function switchSettingsTab(id) {
  const view = byId('v-settings');
  for (const tab of view.querySelectorAll('[data-tab]')) tab.classList.toggle('active', tab.dataset.tab === id);
  for (const panel of view.querySelectorAll('[data-panel]')) panel.hidden = panel.dataset.panel !== id;
}

async function loadSettings() {
  let cfg;
  try {
    cfg = await invoke('config_get');
  } catch (_) {
    return;
  }
  if (!cfg || typeof cfg !== 'object') return;
  byId('set-role').value = textOr(cfg.role, state.role);
  byId('set-listen-addr').value = textOr(cfg.agent_listen_addr, '0.0.0.0');
  const port = finiteNumber(cfg.agent_listen_port);
  byId('set-listen-port').value = port ? String(port) : '7745';
  setText('set-token', textOr(cfg.agent_pair_token, '(none)'));
}

async function saveRole() {
  const saved = await callOrNotify('Save failed', () => invoke('role_set', { role: byId('set-role').value }));
  if (saved) toast('ok', 'Role saved', 'Restart the app for the change to take effect');
}

const DEFAULT_LISTEN_PORT = 7745;

// The port field as a whole decimal number, the default when empty, or null when the
// field holds anything else (a number field reports typed garbage as empty, so its
// badInput flag tells the two apart).
function readPortField(field) {
  if (field.validity && field.validity.badInput) return null;
  const text = field.value.trim();
  if (text === '') return DEFAULT_LISTEN_PORT;
  return /^[0-9]+$/.test(text) ? Number(text) : null;
}

async function saveListener() {
  const port = readPortField(byId('set-listen-port'));
  if (port === null) {
    toast('err', 'Save failed', 'port: not a whole number');
    return;
  }
  const saved = await callOrNotify('Save failed', async () => {
    const cfg = await invoke('config_get');
    cfg.agent_listen_addr = byId('set-listen-addr').value;
    cfg.agent_listen_port = port;
    await invoke('config_set', { cfg });
  });
  if (saved) toast('ok', 'Saved', 'Restart the Agent for the listener change to bind');
}

// ---------------------------------------------------------------------------
// Pair token rotation (Agent Status "Rotate" and Settings "Rotate token")

const ROTATE_QUESTION =
  'Rotate the pair token?\n\nThis takes effect at once: Consoles paired with the current token are ' +
  'disconnected and must pair again with the new one.';

async function rotateToken() {
  if (!(await askConfirm(ROTATE_QUESTION))) return;
  const rotated = await callOrNotify('Rotate failed', () => invoke('pair_token_rotate'));
  if (!rotated) return;
  toast('ok', 'New pair token', rotated.answer);
  if (state.currentView === 'agent-status') startRefresh(viewRefresher('agent-status'));
  else if (state.currentView === 'settings') startRefresh(loadSettings);
}

// ---------------------------------------------------------------------------
// Click actions: buttons carry data-action; views add their own entries.

const ACTIONS = {
  'toggle-theme': () => toggleTheme(),
  window: (el) => windowAction(el.dataset.window),
  'pick-role': (el) => pickRole(el.dataset.role),
  'settings-tab': (el) => switchSettingsTab(el.dataset.tab),
  'save-role': () => saveRole(),
  'save-listener': () => saveListener(),
  'rotate-token': () => rotateToken(),
};

document.addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const navItem = target.closest('.nav-item[data-view]');
  if (navItem) {
    showView(navItem.dataset.view);
    return;
  }
  const actor = target.closest('[data-action]');
  if (!actor || actor.disabled) return;
  const action = actor.dataset.action;
  if (Object.hasOwn(ACTIONS, action)) ACTIONS[action](actor, event);
});

// ---------------------------------------------------------------------------
// Start-up

async function bootstrap() {
  try {
    const version = await invoke('app_version');
    setText('app-ver', 'v' + version);
  } catch (_) { /* keeps the built-in version label */ }

  let role = 'unset';
  try {
    role = await invoke('role_get');
  } catch (err) {
    console.error('role_get failed', err);
  }
  if (typeof role !== 'string') role = 'unset';

  if (role === 'unset') {
    try {
      const suggested = await invoke('role_default');
      byId(suggested === 'agent' ? 'pick-agent' : 'pick-console').classList.add('suggest');
    } catch (_) { /* no card is suggested */ }
    showRolePicker(true);
    return;
  }
  applyRole(role);
}

// Looked up at every tick, like the refresh functions.
setInterval(() => pollTick(), POLL_INTERVAL_MS);

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bootstrap, { once: true });
else bootstrap();
