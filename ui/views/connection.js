'use strict';
// The Console's Connection view: the paired Agent's address, port and pair token (stored
// in this machine's configuration), Connect / Disconnect, and the link status.

mountView('console-connection', html`
  <p class="lead">Pair this Console to an Agent — enter the Agent's LAN address, port, and pair token.</p>
  <div class="card">
    <h3>Agent target</h3>
    <div class="field-row target">
      ${rigField('IP or hostname', html`<input id="con-addr" type="text" placeholder="192.168.1.42" spellcheck="false" autocomplete="off">`, null, 'con-addr')}
      ${rigField('Port', html`<input id="con-port" type="number" min="1" max="65535" step="1" value="7745">`, null, 'con-port')}
      ${rigField('Pair token', html`<input id="con-token" type="text" placeholder="hex from Agent UI" spellcheck="false" autocomplete="off">`, null, 'con-token')}
    </div>
    <div class="btn-row">
      ${actionButton('console-connect', 'Connect', { iconName: 'link' })}
      ${actionButton('console-disconnect', 'Disconnect', { kind: 'ghost' })}
      <span class="chip neutral" id="con-chip">disconnected</span>
    </div>
  </div>
  <div class="card">
    <h3>Link status</h3>
    <div class="grid g3 tile-row">
      ${statTile({ label: 'Target', id: 'cs-target', value: '—', subId: 'cs-when', sub: '–', kind: 'small', selectable: true })}
      ${statTile({ label: 'Pending calls', id: 'cs-pending', value: '0', sub: 'in flight', selectable: true })}
      ${statTile({ label: 'Last error', id: 'cs-err', value: '—', sub: 'most recent', kind: 'error', selectable: true })}
    </div>
    <div id="cs-hint"></div>
  </div>`);

const CONSOLE_DEFAULT_AGENT_PORT = 7745;

// The three target fields take the stored configuration only when the view opens and
// after Connect or Disconnect, so a poll tick never replaces what the operator is typing.
async function fillConsoleTarget() {
  const cfg = recordOf(await invoke('config_get'));
  byId('con-addr').value = textOr(cfg.console_agent_addr, '');
  const port = finiteNumber(cfg.console_agent_port);
  byId('con-port').value = String(port ? port : CONSOLE_DEFAULT_AGENT_PORT);
  byId('con-token').value = textOr(cfg.console_pair_token, '');
}

// What an Agent answers a Console whose pair token it does not accept (a rotated-away one).
const TOKEN_REFUSED = 'HTTP error: 401 ';

// "connected 4m ago" while the link is up; the time of the last link once it is down.
function linkAge(status) {
  if (finiteNumber(status.connected_at) === null) return '(not connected)';
  return (status.connected === true ? 'connected ' : 'last connected ') + relTime(status.connected_at) + ' ago';
}

function linkHint(status) {
  if (status.connected === true || !textOr(status.last_error, '').includes(TOKEN_REFUSED)) return '';
  return banner('warn', 'The Agent refused the pair token',
    " — copy its current token from the Agent's Status view.");
}

function showLinkFoot(status) {
  if (status.connected === true) updateRigFoot('ok', 'Console · ' + textOr(status.target, ''));
  else updateRigFoot('neutral', 'Console · offline');
}

// The sidebar foot alone, at every poll tick of the Console whatever view is on screen.
async function refreshLinkFoot() {
  try {
    showLinkFoot(recordOf(await invoke('console_status')));
  } catch (_) { /* the foot keeps what it showed */ }
}

async function refreshConsoleLink() {
  const status = recordOf(await invoke('console_status'));
  setText('cs-target', textOr(status.target, '—'));
  setText('cs-when', linkAge(status));
  setText('cs-pending', formatNumber(status.pending_requests, undefined, '–'));
  setText('cs-err', textOr(status.last_error, '—'));
  setHtml(byId('cs-hint'), linkHint(status));
  const connected = status.connected === true;
  setChip('con-chip', connected ? 'ok' : 'neutral', connected ? 'connected' : 'disconnected');
  showLinkFoot(status);
}

// On opening and after the view's actions: the target fields, then the link status; the
// poll tick refreshes the link status alone. Failures are silent.
async function refreshConsoleStatus(how) {
  try {
    if (how && how.opened) await fillConsoleTarget();
    await refreshConsoleLink();
  } catch (_) { /* the view keeps what it showed */ }
}

async function consoleConnect() {
  const addr = byId('con-addr').value.trim();
  const token = byId('con-token').value.trim();
  const port = readPortField(byId('con-port'));
  if (!addr) {
    toast('warn', 'Address required');
    return;
  }
  if (!token) {
    toast('warn', 'Pair token required');
    return;
  }
  if (port === null) {
    toast('err', 'Connect failed', 'port: not a whole number');
    return;
  }
  const connected = await callOrNotify('Connect failed', async () => {
    const cfg = await invoke('config_get');
    cfg.console_agent_addr = addr;
    cfg.console_agent_port = port;
    cfg.console_pair_token = token;
    // Stored before the attempt, so a failed connect still leaves the target for the next start.
    await invoke('config_set', { cfg });
    await invoke('console_connect');
  });
  if (!connected) return;
  toast('ok', 'Connected to ' + addr + ':' + port);
  await refreshConsoleStatus({ opened: true });
}

async function consoleDisconnect() {
  const disconnected = await callOrNotify('Disconnect failed', () => invoke('console_disconnect'));
  if (!disconnected) return;
  toast('ok', 'Disconnected');
  await refreshConsoleStatus({ opened: true });
}

Object.assign(ACTIONS, {
  'console-connect': () => consoleConnect(),
  'console-disconnect': () => consoleDisconnect(),
});
