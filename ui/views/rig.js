'use strict';
// The Console's rig views: Overview, Test Setup, Client Simulator, Traffic and the Live
// Dashboard. Rig commands go through callRig (the paired Agent in the Console role); the
// configuration commands act on the machine that shows the page.

// The number a number field holds, or null when it is empty; anything but a (whole)
// non-negative decimal number fails with a text that names the field.
function readNumberField(id, name, whole) {
  const field = byId(id);
  const text = field.value.trim();
  const valid = whole ? /^[0-9]+$/.test(text) : /^([0-9]+\.?[0-9]*|\.[0-9]+)$/.test(text);
  if ((field.validity && field.validity.badInput) || (text !== '' && !valid)) {
    throw new Error(name + ': not a ' + (whole ? 'whole number' : 'number'));
  }
  return text === '' ? null : Number(text);
}

// null for an empty field or 0, as the configuration and traffic records store "unset".
function readOptionalNumber(id, name, whole) {
  const n = readNumberField(id, name, whole);
  return n ? n : null;
}

// A rig command whose failure the caller absorbs: the fallback stands in for the answer.
async function callRigOr(name, fallback) {
  try {
    return await callRig(name);
  } catch (_) {
    return fallback;
  }
}

function optionList(options, selected) {
  return options.map(([value, label]) =>
    html`<option value="${value}"${String(value) === String(selected) ? html` selected` : ''}>${label}</option>`);
}

// ---------------------------------------------------------------------------
// Overview

mountView('overview', html`
  <p class="lead">Rig snapshot — radios detected on the paired Agent, headline metrics.</p>
  <div id="platform-banner"></div>
  <div class="grid g4 tiles">
    ${statTile({ label: 'Radios detected', id: 'ov-radio-count', value: '–', subId: 'ov-radio-sub', sub: '–', selectable: true })}
    ${statTile({ label: 'Virtual STAs', id: 'ov-sta-count', value: '0', sub: html`Associated: <span id="ov-sta-assoc">0</span>`, selectable: true })}
    ${statTile({ label: 'Aggregate throughput', id: 'ov-mbps', value: '0.0', sub: 'Mbps · live', selectable: true })}
    ${statTile({ label: 'Active test', id: 'ov-test', value: '—', subId: 'ov-test-sub', sub: 'idle', kind: 'small', selectable: true })}
  </div>
  <div class="card"><h3>Detected radios</h3><div id="ov-radios"></div></div>`);

// The text of a remote call that got no answer within its limit.
const REMOTE_TIMEOUT_PREFIX = 'agent timed out (';

// The platform record: { platform } with the answer, or in the Console role { failure,
// linked } with the error text and whether the link was up when the call failed. Elsewhere
// a failure is the Overview's own.
async function overviewPlatform() {
  if (state.role !== 'console') return { platform: await invoke('platform_info') };
  try {
    return { platform: await callRig('platform_info') };
  } catch (err) {
    const linked = await invoke('console_status').then((status) => recordOf(status).connected === true, () => false);
    return { failure: errorText(err), linked };
  }
}

// A failed call on a live link is no missing pairing: the Agent answers one request at a
// time, so a call may time out behind a long run.
function overviewBanner({ platform, failure, linked }) {
  if (failure !== undefined) {
    if (!linked) return banner('err', 'Not paired.', ' Go to Connection to pair to an Agent.');
    if (failure.startsWith(REMOTE_TIMEOUT_PREFIX)) return banner('warn', 'Agent busy — ', failure);
    return banner('err', 'platform_info failed — ', failure);
  }
  if (isRecord(platform) && platform.linux === false) {
    return banner('warn', html`Paired Agent is not Linux (${platform.os}).`,
      ' Radio detection + real STA creation need Linux + nl80211. The Agent ' +
      "is running with mock radios — the wire is real, the Wi-Fi work isn't.");
  }
  return '';
}

// Each answer writes its own tiles as it arrives, so a slow Agent fills the view top down.
async function refreshOverview() {
  await callOrNotify('Overview failed', async () => {
    setHtml(byId('platform-banner'), overviewBanner(await overviewPlatform()));

    const radios = listOf(await callRigOr('radios_list', []));
    setText('ov-radio-count', String(radios.length));
    setText('ov-radio-sub', radioCountNote(radios));
    setHtml(byId('ov-radios'), renderRadios(radios));

    const stations = listOf(await callRigOr('stations_list', []));
    setText('ov-sta-count', String(stations.length));
    setText('ov-sta-assoc', String(stations.filter((s) => recordOf(s).associated === true).length));

    const snapshot = await callRigOr('measure_snapshot', null);
    if (snapshot && typeof snapshot === 'object') setText('ov-mbps', formatNumber(snapshot.aggregate_mbps, 1));

    const run = await callRigOr('tests_active', null);
    const active = run && typeof run === 'object' ? run : null;
    setText('ov-test', active ? textOr(active.test_id, '—') : '—');
    setText('ov-test-sub', active ? textOr(active.status, '—') : 'idle');
  });
}

// ---------------------------------------------------------------------------
// Test Setup

const SETUP_BANDS = [['2.4', '2.4 GHz'], ['5', '5 GHz'], ['6', '6 GHz'], ['mlo', 'MLO (2.4 + 5 + 6)']];
const SETUP_BANDWIDTHS = [20, 40, 80, 160, 320].map((mhz) => [mhz, String(mhz)]);
const SETUP_MODES = [
  ['over_the_air', 'Over-the-Air — real environment'],
  ['wired_rf', 'Wired RF — SMA cables + attenuators'],
];

mountView('setup', html`
  <p class="lead">Configure the AP under test and pick the RF mode. Stored on this machine: the SSID, the passphrase and the primary radio go to the paired Agent with each station batch; the Agent's own tests use the Agent's settings.</p>
  <div class="grid g2">
    <div class="card">
      <h3>AP Target</h3>
      ${rigField('SSID', html`<input id="cfg-ssid" type="text" placeholder="e.g. LabAP-Wifi7" spellcheck="false" autocomplete="off">`, null, 'cfg-ssid')}
      ${rigField('Band', html`<select id="cfg-band">${optionList(SETUP_BANDS, '5')}</select>`, null, 'cfg-band')}
      <div class="field-row even">
        ${rigField('Channel', html`<input id="cfg-channel" type="number" min="0" step="1" placeholder="36">`, null, 'cfg-channel')}
        ${rigField('Bandwidth (MHz)', html`<select id="cfg-bw">${optionList(SETUP_BANDWIDTHS, 160)}</select>`, null, 'cfg-bw')}
      </div>
      ${rigField('PSK (optional)', html`<input id="cfg-psk" type="password" placeholder="WPA2/WPA3 pre-shared key" autocomplete="new-password">`, null, 'cfg-psk')}
    </div>
    <div class="card">
      <h3>Setup Mode</h3>
      <div class="radio-group">
        ${SETUP_MODES.map(([value, label], i) => html`<label class="radio"><input type="radio" name="mode" value="${value}"${i === 0 ? html` checked` : ''}>${label}</label>`)}
      </div>
      ${rigField('Primary radio (on agent)', html`<select id="cfg-primary"></select>`, null, 'cfg-primary')}
      ${rigField('Monitor radio (on agent)', html`<select id="cfg-monitor"><option value="">(none)</option></select>`, null, 'cfg-monitor')}
      <div class="btn-row">
        ${actionButton('setup-save', 'Save configuration', { iconName: 'save' })}
        ${actionButton('setup-reload', 'Reload', { kind: 'ghost', iconName: 'refresh' })}
      </div>
    </div>
  </div>`);

function setupModeInputs() {
  return [...document.querySelectorAll('#v-setup input[name="mode"]')];
}

// A stored value that is not among the options leaves the select with nothing selected.
function selectValue(id, value) {
  const select = byId(id);
  select.value = String(value);
  if (select.value !== String(value)) select.selectedIndex = -1;
}

function radioOption(item) {
  const r = recordOf(item);
  const iface = textOr(r.iface, '');
  return html`<option value="${iface}">${iface} — ${textOr(r.chipset, textOr(r.driver, '?'))}</option>`;
}

async function loadConfig() {
  const read = await callOrNotify('Load config failed', () => invoke('config_get'));
  if (!read) return;
  const cfg = recordOf(read.answer);
  byId('cfg-ssid').value = textOr(cfg.target_ssid, '');
  selectValue('cfg-band', textOr(cfg.target_band, '5'));
  const channel = finiteNumber(cfg.target_channel);
  byId('cfg-channel').value = channel ? String(channel) : '';
  selectValue('cfg-bw', finiteNumber(cfg.target_bandwidth_mhz) || 160);
  byId('cfg-psk').value = textOr(cfg.target_psk, '');
  const mode = textOr(cfg.setup_mode, 'over_the_air');
  for (const input of setupModeInputs()) input.checked = input.value === mode;

  const options = listOf(await callRigOr('radios_list', [])).map(radioOption);
  setHtml(byId('cfg-primary'), options);
  setHtml(byId('cfg-monitor'), html`<option value="">(none)</option>${options}`);
  if (textOr(cfg.primary_radio, '')) selectValue('cfg-primary', cfg.primary_radio);
  if (textOr(cfg.monitor_radio, '')) selectValue('cfg-monitor', cfg.monitor_radio);
}

async function saveConfig() {
  const saved = await callOrNotify('Save failed', async () => {
    const channel = readOptionalNumber('cfg-channel', 'channel', true);
    const cfg = await invoke('config_get');
    cfg.target_ssid = byId('cfg-ssid').value;
    cfg.target_band = byId('cfg-band').value;
    cfg.target_channel = channel;
    cfg.target_bandwidth_mhz = Number(byId('cfg-bw').value) || null;
    cfg.target_psk = byId('cfg-psk').value;
    const checked = setupModeInputs().find((input) => input.checked);
    cfg.setup_mode = checked ? checked.value : 'over_the_air';
    cfg.primary_radio = byId('cfg-primary').value || null;
    cfg.monitor_radio = byId('cfg-monitor').value || null;
    await invoke('config_set', { cfg });
  });
  if (saved) toast('ok', 'Saved', 'Test configuration written');
}

// ---------------------------------------------------------------------------
// Client Simulator

const STATIONS_DEFAULT_PREFIX = '02:00:00';

mountView('stations', html`
  <p class="lead">Spin up virtual STAs on the paired Agent's primary radio.</p>
  <div class="card">
    <h3>Spawn batch</h3>
    <div class="field-row even narrow">
      ${rigField('Count', html`<input id="sta-count" type="number" min="1" step="1" value="20">`, null, 'sta-count')}
      ${rigField('MAC prefix', html`<input id="sta-macpfx" type="text" value="${STATIONS_DEFAULT_PREFIX}" spellcheck="false" autocomplete="off">`, null, 'sta-macpfx')}
    </div>
    <div class="btn-row">
      ${actionButton('stations-create', 'Create N STAs', { iconName: 'users' })}
      ${actionButton('stations-refresh', 'Refresh', { kind: 'ghost', iconName: 'refresh' })}
      ${actionButton('stations-destroy', 'Destroy all', { kind: 'danger' })}
    </div>
  </div>
  <div class="card"><h3>Live stations</h3><div id="sta-table"></div></div>`);

function renderStations(list) {
  const stations = listOf(list);
  if (stations.length === 0) {
    return emptyState('users', 'No virtual stations', 'Choose a count and click "Create N STAs" above.');
  }
  const rows = stations.map((item) => {
    const s = recordOf(item);
    return html`<tr>
      <td class="num">${textOr(s.mac, '–')}</td>
      <td class="num">${textOr(s.iface, '–')}</td>
      <td class="wide">${textOr(s.ssid, '–')}</td>
      <td>${s.associated === true ? chip('ok', 'assoc') : chip('neutral', 'idle')}</td>
      <td class="num">${numberWithUnit(s.rssi_dbm, ' dBm')}</td>
      <td class="num">${formatNumber(s.mcs, undefined, '–')}</td>
      <td class="num">${numberWithUnit(s.link_mbps, ' Mbps')}</td>
      <td class="notes">${textOr(s.last_error, '')}</td>
    </tr>`;
  });
  return dataTable('sel fixed sta-table', ['MAC', 'Interface', 'SSID', 'Assoc', 'RSSI', 'MCS', 'Link', 'Notes'], rows);
}

async function refreshStations() {
  await callOrNotify('Stations failed', async () => {
    setHtml(byId('sta-table'), renderStations(await callRigOr('stations_list', [])));
  });
}

async function createStations() {
  let count;
  try {
    count = readNumberField('sta-count', 'count', true);
  } catch (_) {
    count = null;
  }
  if (!count) {
    toast('warn', 'Count required');
    return;
  }
  const created = await callOrNotify('Create failed', async () => {
    const cfg = recordOf(await invoke('config_get'));
    const req = {
      radio_iface: textOr(cfg.primary_radio, 'wlan0'),
      count,
      ssid: textOr(cfg.target_ssid, 'RirazOduz-Test'),
      // The link carries it in clear, as it carries the pair token (a trusted lab network).
      psk: textOr(cfg.target_psk, '') !== '' ? String(cfg.target_psk) : null,
      mac_prefix: textOr(byId('sta-macpfx').value.trim(), STATIONS_DEFAULT_PREFIX),
    };
    return listOf(await callRig('stations_create_batch', { req }));
  });
  if (!created) return;
  toast('ok', created.answer.length + ' STAs staged', 'Real association wires in Phase 2');
  await refreshStations();
}

async function destroyStations() {
  if (!(await askConfirm('Destroy all virtual stations?'))) return;
  const destroyed = await callOrNotify('Destroy failed', () => callRig('stations_destroy_all'));
  if (!destroyed) return;
  toast('ok', formatNumber(destroyed.answer, undefined, '–') + ' destroyed');
  await refreshStations();
}

// ---------------------------------------------------------------------------
// Traffic

const TRAFFIC_PROTOCOLS = [
  ['udp', 'UDP flood'], ['tcp', 'TCP stream'], ['http', 'HTTP GET'], ['voip', 'VoIP (G.711)'], ['video', 'Video (CBR)'],
];
const TRAFFIC_DEFAULT_HOST = '127.0.0.1';
const TRAFFIC_DEFAULT_PORT = 5201;

mountView('traffic', html`
  <p class="lead">Push UDP / TCP / HTTP / VoIP / video traffic across the associated STAs on the paired Agent.</p>
  <div class="card">
    <h3>Traffic profile</h3>
    <div class="field-grid">
      ${rigField('Protocol', html`<select id="tr-proto">${optionList(TRAFFIC_PROTOCOLS, 'udp')}</select>`, null, 'tr-proto')}
      ${rigField('Target host', html`<input id="tr-host" type="text" placeholder="10.0.0.10" spellcheck="false" autocomplete="off">`, null, 'tr-host')}
      ${rigField('Port', html`<input id="tr-port" type="number" min="1" max="65535" step="1" value="${TRAFFIC_DEFAULT_PORT}">`, null, 'tr-port')}
      ${rigField('Per-client Mbps', html`<input id="tr-mbps" type="number" min="0" step="any" value="10">`, null, 'tr-mbps')}
      ${rigField('Duration (s)', html`<input id="tr-dur" type="number" min="0" step="1" value="60">`, null, 'tr-dur')}
    </div>
    <div class="btn-row">
      ${actionButton('traffic-start', 'Start traffic', { iconName: 'traffic' })}
      ${actionButton('traffic-stop', 'Stop', { kind: 'ghost' })}
      <span class="chip neutral" id="tr-status">idle</span>
    </div>
  </div>`);

async function trafficStart() {
  const started = await callOrNotify('Start failed', async () => {
    const cfg = {
      proto: byId('tr-proto').value,
      target_host: textOr(byId('tr-host').value.trim(), TRAFFIC_DEFAULT_HOST),
      target_port: readNumberField('tr-port', 'port', true) ?? TRAFFIC_DEFAULT_PORT,
      bitrate_mbps_per_client: readOptionalNumber('tr-mbps', 'per-client Mbps', false),
      packet_size_bytes: null,
      duration_secs: readOptionalNumber('tr-dur', 'duration', true),
      pattern: null,
    };
    await callRig('traffic_start', { cfg });
    return cfg;
  });
  if (!started) return;
  const cfg = started.answer;
  setChip('tr-status', 'ok', 'running');
  toast('ok', 'Traffic started', cfg.proto.toUpperCase() + ' → ' + cfg.target_host + ':' + cfg.target_port);
}

async function trafficStop() {
  const stopped = await callOrNotify('Stop failed', () => callRig('traffic_stop'));
  if (!stopped) return;
  setChip('tr-status', 'neutral', 'idle');
  toast('ok', 'Traffic stopped');
}

// ---------------------------------------------------------------------------
// Live Dashboard

mountView('live', html`
  <p class="lead">Realtime throughput, latency, jitter, and per-station link stats — from the paired Agent.</p>
  <div class="grid g4 tiles">
    ${statTile({ label: 'Aggregate Mbps', id: 'lv-agg', value: '0.0', sub: 'from LAN receiver', selectable: true })}
    ${statTile({ label: 'Loss %', id: 'lv-loss', value: '0.0', sub: 'rolling 5s', selectable: true })}
    ${statTile({ label: 'Latency p95', id: 'lv-p95', value: '–', sub: 'ms', selectable: true })}
    ${statTile({ label: 'Jitter', id: 'lv-jit', value: '–', sub: 'ms', selectable: true })}
  </div>
  <div class="card"><h3>Throughput (last 60s)</h3><div class="sparkbar" id="lv-spark"></div></div>
  <div class="card"><h3>Per-station</h3><div id="lv-per"></div></div>`);

// 0 means "not measured" for latency and jitter.
function measuredOrDash(value) {
  const n = finiteNumber(value);
  return n ? n.toFixed(1) : '–';
}

function renderPerStation(rows) {
  const list = listOf(rows);
  if (list.length === 0) {
    return emptyState('live', 'No stations yet', 'Spin up virtual STAs to see per-client metrics.');
  }
  const body = list.map((item) => {
    const p = recordOf(item);
    return html`<tr>
      <td class="num">${textOr(p.station_id, '–').slice(0, 8)}</td>
      <td class="num">${formatNumber(p.mbps, 1, '–')}</td>
      <td class="num">${numberWithUnit(p.rssi_dbm, ' dBm')}</td>
      <td class="num">${formatNumber(p.mcs, undefined, '–')}</td>
      <td class="num">${formatNumber(p.loss_pct, 2, '–')}</td>
    </tr>`;
  });
  return dataTable('sel', ['Station', 'Mbps', 'RSSI', 'MCS', 'Loss %'], body);
}

async function refreshLive() {
  let snapshot;
  try {
    snapshot = recordOf(await callRig('measure_snapshot'));
  } catch (_) {
    return;
  }
  setText('lv-agg', formatNumber(snapshot.aggregate_mbps, 1, '–'));
  setText('lv-loss', formatNumber(snapshot.loss_pct, 2, '–'));
  setText('lv-p95', measuredOrDash(snapshot.latency_p95_ms));
  setText('lv-jit', measuredOrDash(snapshot.jitter_ms));
  pushThroughput(state.liveHistory, snapshot.aggregate_mbps);
  setHtml(byId('lv-spark'), renderSparkbar(state.liveHistory));
  setHtml(byId('lv-per'), renderPerStation(snapshot.per_station));
}

Object.assign(ACTIONS, {
  'setup-save': () => saveConfig(),
  'setup-reload': () => loadConfig(),
  'stations-create': () => createStations(),
  'stations-refresh': () => refreshStations(),
  'stations-destroy': () => destroyStations(),
  'traffic-start': () => trafficStart(),
  'traffic-stop': () => trafficStop(),
});
