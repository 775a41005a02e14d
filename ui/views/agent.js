'use strict';
// The Agent's own views: Status (the server, where it can be reached, the pair token),
// Radios and Live. They call the local commands directly; the radio table and the
// throughput bars are shared with the Console's rig views (views/rig.js), the pieces every
// group of views uses come from views/common.js.

// ---------------------------------------------------------------------------
// Pieces the Agent, Connection and rig views share

// A labelled control or read-only box; `control` is markup, `help` optional text.
function rigField(label, control, help, forId) {
  const labelMarkup = forId ? html`<label for="${forId}">${label}</label>` : html`<label>${label}</label>`;
  return html`<div class="field">${labelMarkup}${control}${help ? html`<span class="help">${help}</span>` : ''}</div>`;
}

// Rewrites a chip that the view's markup holds; the kind comes from the shell's table.
function setChip(id, kind, label) {
  const el = byId(id);
  if (!el) return;
  el.className = 'chip ' + (CHIP_KINDS.has(kind) ? kind : 'neutral');
  el.textContent = label;
}

// A number and its unit ("-61 dBm"), or the placeholder when the value is missing.
function numberWithUnit(value, unit, digits, placeholder = '–') {
  const n = finiteNumber(value);
  return n === null ? placeholder : formatNumber(n, digits) + unit;
}

// "2 present · 1 mock"
function radioCountNote(radios) {
  const present = radios.filter((r) => recordOf(r).present === true).length;
  return present + ' present · ' + (radios.length - present) + ' mock';
}

// ---------------------------------------------------------------------------
// Radio table (also the Console's Overview)

function renderRadios(list) {
  const radios = listOf(list);
  if (radios.length === 0) {
    return emptyState('radio', 'No radios detected', 'Plug in an MT7925 PCIe card on the Agent and refresh.');
  }
  const rows = radios.map((item) => {
    const r = recordOf(item);
    const bands = Array.isArray(r.bands) && r.bands.length ? r.bands.map((b) => textOr(b, '')).join(', ') : '–';
    return html`<tr>
      <td class="num">${textOr(r.iface, '–')}</td>
      <td>${textOr(r.chipset, textOr(r.driver, '–'))}</td>
      <td>${bands}</td>
      <td>${textOr(r.mimo, '–')}</td>
      <td>${r.mlo === true ? chip('mlo', 'MLO') : chip('neutral', 'no')}</td>
      <td>${r.monitor_capable === true ? chip('ok', 'yes') : chip('neutral', 'no')}</td>
      <td>${r.present === true ? chip('ok', 'present') : chip('warn', 'mock')}</td>
    </tr>`;
  });
  return dataTable('sel fixed radio-table', ['Interface', 'Chipset', 'Bands', 'MIMO', 'MLO', 'Monitor', 'Status'], rows);
}

// ---------------------------------------------------------------------------
// Throughput bars (also the Console's Live Dashboard)

// One bar per sample, oldest first, scaled to the largest sample but never below 1 Mbps.
function renderSparkbar(history) {
  const scale = Math.max(1, ...history);
  return history.map((sample) => {
    const height = ((sample / scale) * 100).toFixed(1);
    return html`<span style="height:${height}%" title="${formatNumber(sample, 1)} Mbps"></span>`;
  });
}

// A finite sample joins the history; anything else is left out of the bars.
function pushThroughput(history, value) {
  const n = finiteNumber(value);
  if (n !== null) pushSample(history, n);
}

// ---------------------------------------------------------------------------
// Agent Status

mountView('agent-status', html`
  <p class="lead">This machine hosts a WebSocket API that Consoles pair to.</p>
  <div class="grid g4 tiles">
    ${statTile({ label: 'Listening', id: 'ag-listen', value: '–', subId: 'ag-bound', sub: '–', selectable: true })}
    ${statTile({ label: 'Connected consoles', id: 'ag-consoles', value: '0', sub: 'simultaneous', selectable: true })}
    ${statTile({ label: 'Radios', id: 'ag-radios', value: '–', subId: 'ag-radios-sub', sub: '–', selectable: true })}
    ${statTile({ label: 'Uptime', id: 'ag-up', value: '–', sub: 'since start', selectable: true })}
  </div>
  <div class="card">
    <h3>Pair with a Console</h3>
    ${rigField('Reachable at (LAN)', html`<div class="mono-out keep-blanks" id="ag-ips">–</div>`,
      'Type any of these into the Console → Connection view along with the port and pair token below.')}
    <div class="field-row even">
      ${rigField('Listen port', html`<div class="mono-out" id="ag-port">7745</div>`)}
      ${rigField('Pair token', html`<div class="mono-out" id="ag-token">–</div>`)}
    </div>
    <div class="btn-row">${actionButton('rotate-token', 'Rotate', { kind: 'ghost', iconName: 'key' })}</div>
  </div>`);

// Why the server does not listen: its error, or, when it never tried in this run (the role
// was chosen after the start; it acts at the next one), what brings it up.
function notListeningNote(status) {
  if (textOr(status.last_error, '') !== '') return status.last_error;
  if (textOr(status.bound_addr, '') !== '') return status.bound_addr;
  return finiteNumber(status.started_at) === null ? 'Restart the app to start the Agent server.' : '—';
}

async function refreshAgentStatus() {
  const read = await callOrNotify('Agent status failed', async () => ({
    cfg: recordOf(await invoke('config_get')),
    status: recordOf(await invoke('agent_status')),
    ips: listOf(await invoke('agent_lan_ips')),
    radios: listOf(await invoke('radios_list')),
  }));
  if (!read) return;
  const { cfg, status, ips, radios } = read.answer;
  const listening = status.listening === true;
  setText('ag-listen', listening ? 'Yes' : 'No');
  setText('ag-bound', listening ? textOr(status.bound_addr, '—') : notListeningNote(status));
  const consoles = formatNumber(status.connected_consoles, undefined, '–');
  setText('ag-consoles', consoles);
  setText('ag-radios', String(radios.length));
  setText('ag-radios-sub', radioCountNote(radios));
  setText('ag-up', relTime(status.started_at));
  setText('ag-ips', ips.length ? ips.map((ip) => textOr(ip, '')).join('  ·  ') : '(no LAN IPs)');
  setText('ag-port', formatNumber(cfg.agent_listen_port, undefined, '–'));
  setText('ag-token', textOr(cfg.agent_pair_token, '(none)'));
  if (listening) updateRigFoot('ok', 'Agent · ' + consoles + (consoles === '1' ? ' pin' : ' pins'));
  else updateRigFoot('err', 'Agent · not listening');
}

// ---------------------------------------------------------------------------
// Radios (local)

mountView('agent-radios', html`
  <p class="lead">Real Wi-Fi hardware bound on this Agent. Consoles see the same list over the wire.</p>
  <div id="platform-banner-agent"></div>
  <div class="card" id="ag-radios-table"></div>`,
{ actions: actionButton('agent-radios-refresh', 'Refresh', { kind: 'heading', iconName: 'refresh' }) });

async function refreshAgentRadios() {
  await callOrNotify('Radios failed', async () => {
    const platform = recordOf(await invoke('platform_info'));
    setHtml(byId('platform-banner-agent'), platform.linux === false
      ? banner('warn', html`Non-Linux Agent (${platform.os}).`,
        ' Radios shown are mocks — real MT7925 detection needs Linux + kernel 6.7+.')
      : '');
    setHtml(byId('ag-radios-table'), renderRadios(await invoke('radios_list')));
  });
}

// ---------------------------------------------------------------------------
// Live (local)

mountView('agent-live', html`
  <p class="lead">Local metrics for on-the-spot debugging. Consoles get the same feed remotely.</p>
  <div class="grid g4 tiles">
    ${statTile({ label: 'Aggregate Mbps', id: 'agl-agg', value: '0.0', sub: 'local', selectable: true })}
    ${statTile({ label: 'Stations', id: 'agl-sta', value: '0', sub: 'virtual', selectable: true })}
    ${statTile({ label: 'Monitor', id: 'agl-mon', value: 'off', sub: 'capture', selectable: true })}
    ${statTile({ label: 'Test', id: 'agl-test', value: 'idle', sub: 'runstate', selectable: true })}
  </div>
  <div class="card"><h3>Throughput (last 60s)</h3><div class="sparkbar" id="agl-spark"></div></div>`);

async function refreshAgentLive() {
  let snapshot, stations, traffic, run;
  try {
    snapshot = recordOf(await invoke('measure_snapshot'));
    stations = listOf(await invoke('stations_list'));
    traffic = recordOf(await invoke('traffic_status'));
    run = await invoke('tests_active');
  } catch (_) {
    return;
  }
  setText('agl-agg', formatNumber(snapshot.aggregate_mbps, 1, '–'));
  setText('agl-sta', String(stations.length));
  // The traffic state stands for capture activity here; the page reads no monitor state.
  setText('agl-mon', traffic.running === true ? 'on' : 'off');
  setText('agl-test', run && typeof run === 'object' ? textOr(run.status, 'idle') : 'idle');
  pushThroughput(state.agentLiveHistory, snapshot.aggregate_mbps);
  setHtml(byId('agl-spark'), renderSparkbar(state.agentLiveHistory));
}

Object.assign(ACTIONS, {
  'agent-radios-refresh': () => refreshAgentRadios(),
});
