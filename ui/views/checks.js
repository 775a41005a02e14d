'use strict';
// Baseline and Criteria views, and what the Wi-Fi 8 and library views share with them:
// reading lists from the rig, the result set, the status chips, running tests and the
// metric headline of a criteria or probe result.

// ---------------------------------------------------------------------------
// Shared by the automation views

// Icons these views need beyond the shell's sprite (static path data, added once).
const AUTOMATION_ICONS = {
  play: '<path d="M6 4l14 8-14 8z"/>',
  shield: '<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/>',
};

function addAutomationIcons() {
  const sprite = document.querySelector('svg.sprite');
  if (!sprite) return;
  const ns = 'http://www.w3.org/2000/svg';
  for (const [name, paths] of Object.entries(AUTOMATION_ICONS)) {
    if (ICONS.has(name) && document.getElementById('i-' + name)) continue;
    const symbol = document.createElementNS(ns, 'symbol');
    symbol.setAttribute('id', 'i-' + name);
    symbol.setAttribute('viewBox', '0 0 24 24');
    symbol.innerHTML = paths;
    sprite.appendChild(symbol);
    ICONS.add(name);
  }
}

// A list command's records, or an empty list when it fails.
function listOrEmpty(promise) {
  return promise.then(recordList, () => []);
}

// test id -> result; of two results with one id the later wins.
function resultsById(list) {
  const map = new Map();
  for (const r of list) if (typeof r.test_id === 'string') map.set(r.test_id, r);
  return map;
}

// The built-in catalogue's records, or null when the command fails (reported under `failTitle`).
async function loadCatalogue(failTitle) {
  const read = await callOrNotify(failTitle, () => callRig('tests_list_builtin'));
  return read ? recordList(read.answer) : null;
}

// The latency probes: they run on the machine that shows the page (the smoke probe and
// the three runners of WIFI8_RUNNERS), so on a Console their rows show its own record.
const PROBE_IDS = new Set(['basic_probe_latency', 'wifi8_rel_p95_latency', 'wifi8_rel_p999_latency',
  'wifi8_rel_stress_endurance']);

// The Console's own criteria results (none elsewhere: there the rig's results are its own).
function ownProbeResults() {
  return state.role === 'console' ? listOrEmpty(invoke('criteria_results')) : Promise.resolve([]);
}

// Results by id, with the Console's own record in place of the Agent's for the tests that
// run on the Console: what the criteria rows and tiles show.
function withOwnProbeRecords(agentList, ownList) {
  const set = resultsById(agentList);
  for (const [id, r] of resultsById(ownList)) if (PROBE_IDS.has(id)) set.set(id, r);
  return set;
}

async function criteriaResultSet() {
  const agent = listOrEmpty(callRig('criteria_results'));
  const own = ownProbeResults();
  return withOwnProbeRecords(await agent, await own);
}

// Catalogue entries of one section in catalogue order, grouped by a category key
// ("other" when missing); groups in order of first appearance.
function sectionGroups(catalogue, section, categoryKey) {
  const groups = new Map();
  const entries = catalogue.filter((t) => t.section === section && typeof t.id === 'string');
  for (const t of entries) {
    const cat = typeof t[categoryKey] === 'string' && t[categoryKey] !== '' ? t[categoryKey] : 'other';
    if (!groups.has(cat)) groups.set(cat, []);
    groups.get(cat).push(t);
  }
  return { entries, groups };
}

// Status chips. A status outside the table shows as pending.
const STATUS_KIND = { pass: 'ok', fail: 'err', warn: 'warn', skip: 'neutral', not_configured: 'info', pending: 'neutral' };

function statusMeta(pendingLabel) {
  return {
    pass: { kind: STATUS_KIND.pass, label: 'Pass' },
    fail: { kind: STATUS_KIND.fail, label: 'Fail' },
    warn: { kind: STATUS_KIND.warn, label: 'Warn' },
    skip: { kind: STATUS_KIND.skip, label: 'Skip' },
    not_configured: { kind: STATUS_KIND.not_configured, label: 'Not Configured' },
    pending: { kind: STATUS_KIND.pending, label: pendingLabel },
  };
}

const BASELINE_STATUS_META = statusMeta('Pending');
const CRITERIA_STATUS_META = statusMeta('Not Run');

function statusOf(result) {
  return result && typeof result.status === 'string' && Object.hasOwn(STATUS_KIND, result.status)
    ? result.status : 'pending';
}

function statusChip(meta, result) {
  const m = meta[statusOf(result)];
  return chip(m.kind, m.label);
}

// The status chip and, when there is a result with a duration, "N ms".
function statusCell(meta, result) {
  const ms = result ? finiteNumber(result.duration_ms) : null;
  const dur = ms === null ? '' : html`<span class="row-dur">${formatNumber(ms, 0)} ms</span>`;
  return html`${statusChip(meta, result)} ${dur}`;
}

function countStatuses(tests, results) {
  const counts = { pass: 0, fail: 0, warn: 0, skip: 0, not_configured: 0, pending: 0 };
  for (const t of tests) counts[statusOf(results.get(t.id))] += 1;
  return counts;
}

function passedOf(tests, results) {
  return tests.filter((t) => statusOf(results.get(t.id)) === 'pass').length;
}

function summaryTiles(tiles) {
  return html`<div class="grid g4 summary-tiles">${tiles}</div>`;
}

function categoriesNote(groups) {
  return 'across ' + groups.size + ' categories';
}

// ---------------------------------------------------------------------------
// Calls started by a button: while one is in flight its button is disabled and reads
// "Running…", and its row shows that it runs instead of its last result, so the same run
// is never started twice at once.

const RUNNING_LABEL = 'Running…';

// "action" for a view's own button, "action:id" for a row's, of every call in flight.
const runningCalls = new Set();

function runningKey(action, id) {
  return id === undefined ? action : action + ':' + id;
}

function isRunning(action, id) {
  return runningCalls.has(runningKey(action, id));
}

// view id -> what the view last read, and the function that draws it from that; a
// button's start and end redraw its view without asking the rig again.
const lastRead = {};
const VIEW_DRAWS = {};

// The heading's buttons of a view: disabled and "Running…" while their call is in flight.
function showHeadButtons(viewId) {
  for (const button of document.querySelectorAll(`#v-${viewId} .view-head [data-action]`)) {
    if (button.dataset.idle === undefined) button.dataset.idle = button.innerHTML;
    const running = isRunning(button.dataset.action);
    button.disabled = running;
    if (running) button.textContent = RUNNING_LABEL;
    else button.innerHTML = button.dataset.idle;
  }
}

function redrawView(viewId) {
  showHeadButtons(viewId);
  if (Object.hasOwn(VIEW_DRAWS, viewId) && lastRead[viewId]) VIEW_DRAWS[viewId](lastRead[viewId]);
}

// Reads a view's data with `read`; a view whose read fails (null) keeps what it showed.
async function readAndDraw(viewId, read) {
  const data = await read();
  if (!data) return;
  lastRead[viewId] = data;
  redrawView(viewId);
}

// Runs `run` for the button `action` (with `id`, a row's button) unless that button's call
// is in flight. `run` answers whether the view on screen should be read again; it is drawn
// as it stands once the call is over.
async function runFromButton(viewId, action, id, run) {
  const key = runningKey(action, id);
  if (runningCalls.has(key)) return;
  runningCalls.add(key);
  let again = false;
  try {
    redrawView(viewId);
    again = await run();
  } finally {
    runningCalls.delete(key);
  }
  const refresh = again && state.currentView === viewId ? viewRefresher(viewId) : null;
  if (refresh) {
    try {
      await refresh();
    } catch (err) {
      console.error('refresh', err);
    }
  }
  redrawView(viewId);
}

function rerunButton(action, id, label = 'Re-run') {
  if (isRunning(action, id)) {
    return html`<button class="btn ghost small" type="button" data-action="${action}" data-id="${id}" disabled>${RUNNING_LABEL}</button>`;
  }
  return html`<button class="btn ghost small" type="button" data-action="${action}" data-id="${id}">${label}</button>`;
}

// The status cell of a row whose run is in flight.
function runningCell() {
  return html`<span class="chip info run-chip">${RUNNING_LABEL}</span>`;
}

// Kind of the notice that reports one result.
function resultToastKind(status) {
  if (status === 'fail') return 'err';
  if (status === 'warn') return 'warn';
  return 'ok';
}

function resultToast(result) {
  const r = recordOf(result);
  toast(resultToastKind(r.status), textOr(r.test_id, '?') + ': ' + textOr(r.status, '?'), textOr(r.message, ''));
}

function countIn(list, status) {
  return list.filter((r) => r.status === status).length;
}

// A refresh after an action runs only while its view is on screen; opening the view
// refreshes it anyway.
function refreshIfShown(viewId) {
  if (state.currentView === viewId) startRefresh(viewRefresher(viewId));
}

// Starts a whole section's run after a notice: the records it answers, or null when it
// fails (reported).
async function runSection(command, title, body) {
  toast('info', title, body);
  const ran = await callOrNotify('Run-all failed', () => callRig(command));
  return ran ? recordList(ran.answer) : null;
}

// Runs one test and reports its result; answers whether it ran (its view is then read again).
async function runOne(failTitle, run) {
  const ran = await callOrNotify(failTitle, run);
  if (ran) resultToast(ran.answer);
  return ran !== null;
}

// The body of an automation view: the lead and the areas its refresh writes.
function leadAndAreas(lead, areas) {
  return html`<p class="lead">${lead}</p>${areas.map((a) => html`<div id="${a.id}" class="${a.cls ?? ''}"></div>`)}`;
}

function runAllButton(action) {
  return actionButton(action, 'Run all', { iconName: 'play' });
}

// ---------------------------------------------------------------------------
// Metric headline of a criteria or probe result

// The metrics of a result as finite numbers (a missing or non-finite value is absent).
function metricsOf(result) {
  const out = new Map();
  if (!result || !isRecord(result.metrics)) return out;
  for (const [k, v] of Object.entries(result.metrics)) {
    const n = finiteNumber(v);
    if (n !== null) out.set(k, n);
  }
  return out;
}

// Two decimals below 10, one otherwise.
function standardDigits(value) {
  return value < 10 ? value.toFixed(2) : value.toFixed(1);
}

function standardValue(value, unit) {
  return html`<span class="hl-v">${standardDigits(value)}</span> <span class="hl-u">${unit}</span>`;
}

function hotClass(hot) {
  return new SafeHtml(hot ? ' hl-hot' : '');
}

// A count that may be missing, as a whole number (0 when missing).
function countText(value) {
  return formatNumber(value, 0, '0');
}

const PROBE_LIMITS_STRICT = { p95_ms: 5, p99_ms: 10, p99_9_ms: 20 };
const PROBE_LIMITS_SMOKE = { p95_ms: 20, p99_ms: 30, p99_9_ms: 50 };
const PROBE_CELLS = [['p50', 'p50_ms'], ['p95', 'p95_ms'], ['p99', 'p99_ms'], ['p99.9', 'p99_9_ms']];

// load_status_code -> [text, class]; any other value reads "load: ?".
const LOAD_STATUS = {
  1: ['load: pass', 'load-pass'],
  2: ['load: warn', 'load-warn'],
  3: ['load: skip', ''],
  4: ['load: fail', 'load-bad'],
  5: ['load: error', 'load-bad'],
};

function probeBlock(id, m, result) {
  const limits = id === 'basic_probe_latency' ? PROBE_LIMITS_SMOKE : PROBE_LIMITS_STRICT;
  const cells = PROBE_CELLS.map(([label, key], i) => {
    const v = m.has(key) ? m.get(key) : null;
    const hot = v !== null && Object.hasOwn(limits, key) && v > limits[key];
    const sep = i === 0 ? '' : ' · ';
    return html`${sep}<span class="pc"><span class="pl">${label}</span> <span class="pv${hotClass(hot)}">${formatNumber(v, 2)}</span></span>`;
  });
  const lines = [html`<div>${cells} <span class="pu">ms</span></div>`];

  const loss = m.get('loss_pct');
  if (loss !== undefined && loss > 0.01) {
    lines.push(html`<div class="p-loss${hotClass(loss > 1)}">${loss.toFixed(2)}% loss (${countText(m.get('received'))}/${countText(m.get('sent'))})</div>`);
  }
  const code = m.get('load_status_code');
  if (code !== undefined && code > 0) {
    const [text, cls] = Object.hasOwn(LOAD_STATUS, code) ? LOAD_STATUS[code] : ['load: ?', ''];
    lines.push(html`<div class="p-small ${new SafeHtml(cls)}">${text}</div>`);
  }
  if (m.has('bucket_count') && m.has('drift_ratio')) {
    const drifted = m.has('drifted') && m.get('drifted') > 0.5;
    const text = formatNumber(m.get('bucket_count'), 0) + ' buckets · drift ' + m.get('drift_ratio').toFixed(2) + '×' +
      (drifted ? ' ⚠' : '');
    lines.push(html`<div class="p-small${hotClass(drifted)}">${text}</div>`);
  }
  if (id === 'wifi8_rel_stress_endurance' && typeof result.evidence === 'string') {
    lines.push(renderEnduranceSparkline(result));
  }
  return html`<div class="probe-block">${lines}</div>`;
}

function pingHeadline(m) {
  const lines = [html`<div>${standardValueFixed(m.get('avg_ms'), 2, 'ms avg')}</div>`];
  const parts = [['p50', 'p50_ms'], ['p95', 'p95_ms']].filter(([, k]) => m.has(k))
    .map(([label, k]) => label + ' ' + m.get(k).toFixed(2));
  if (parts.length) lines.push(html`<div class="hl-line2">${parts.join(' · ')} ms</div>`);
  const loss = m.get('loss_pct');
  if (loss !== undefined && loss > 0.5) {
    lines.push(html`<div class="hl-line3${hotClass(loss > 5)}">${loss.toFixed(1)}% loss (${countText(m.get('replies'))}/${countText(m.get('expected'))})</div>`);
  }
  return html`${lines}`;
}

function standardValueFixed(value, digits, unit) {
  return html`<span class="hl-v">${value.toFixed(digits)}</span> <span class="hl-u">${unit}</span>`;
}

const SWEEP_SIZES = [64, 512, 1024, 1500];

// The headline rules, first match wins: [applies to the id, metric needed, markup].
const HEADLINE_RULES = [
  [(id) => id.startsWith('tcp_goodput_'), 'mbps', (m) => standardValue(m.get('mbps'), 'Mbps')],
  [(id) => id.startsWith('udp_'), 'mbps', (m) => {
    const loss = m.get('loss_pct');
    if (loss === undefined) return standardValue(m.get('mbps'), 'Mbps');
    return html`${standardValue(m.get('mbps'), 'Mbps')}<span class="hl-side${hotClass(loss > 1)}"> · ${loss.toFixed(2)}% loss</span>`;
  }],
  [(id) => id === 'basic_ping_rtt', 'avg_ms', (m) => pingHeadline(m)],
  [(id) => PROBE_IDS.has(id), 'p95_ms', (m, id, result) => probeBlock(id, m, result)],
  [(id) => id === 'basic_link_rate', 'tx_mbps', (m) => standardValue(m.get('tx_mbps'), 'Mbps tx')],
  [(id) => id === 'basic_link_rate', 'rx_mbps', (m) => standardValue(m.get('rx_mbps'), 'Mbps rx')],
  [(id) => id === 'rfc_forwarding_rate', 'no_loss_mbps', (m) => standardValue(m.get('no_loss_mbps'), 'Mbps 0-loss')],
  [(id) => id === 'rfc_frame_loss', 'loss_pct', (m) => standardValue(m.get('loss_pct'), '%')],
  [(id) => id === 'rfc_latency', 'jitter_ms', (m) => standardValue(m.get('jitter_ms'), 'ms jitter')],
  [(id) => id === 'rfc_back_to_back', 'burst_packets', (m) => standardValue(m.get('burst_packets'), 'pkts')],
  [(id) => id === 'udp_packet_size_sweep', SWEEP_SIZES.map((s) => 'mbps_' + s), (m) => {
    const parts = SWEEP_SIZES.filter((s) => m.has('mbps_' + s)).map((s) => s + 'B:' + m.get('mbps_' + s).toFixed(0) + 'M');
    return html`<span class="hl-sweep">${parts.join(' · ')}</span>`;
  }],
];

// The headline markup of one result; empty when no rule matches.
function criteriaHeadline(result) {
  if (!isRecord(result) || typeof result.test_id !== 'string') return html``;
  const id = result.test_id;
  const m = metricsOf(result);
  for (const [applies, needs, render] of HEADLINE_RULES) {
    if (!applies(id)) continue;
    const present = Array.isArray(needs) ? needs.some((k) => m.has(k)) : m.has(needs);
    if (present) return render(m, id, result);
  }
  return html``;
}

// ---------------------------------------------------------------------------
// Baseline view

const BASELINE_CATEGORY_ORDER = ['radio', 'rf_path', 'station_setup', 'traffic', 'ap_reach', 'environment'];
const BASELINE_CATEGORY_LABEL = {
  radio: 'Radio Hardware',
  rf_path: 'RF Path Integrity',
  station_setup: 'Station Setup Tooling',
  traffic: 'Traffic Tooling',
  ap_reach: 'AP-Under-Test Reachability',
  environment: 'Environment Sanity',
};

function categoryCard(label, tests, results, { cls, head }, rows) {
  return html`<div class="card cat-card"><h3>${label}${chip('info', passedOf(tests, results) + '/' + tests.length)}</h3>
${dataTable(cls, head, rows)}</div>`;
}

function categoryCards(order, labels, groups, results, table, renderRow) {
  return order.filter((cat) => groups.has(cat)).map((cat) => {
    const tests = groups.get(cat);
    return categoryCard(labels[cat], tests, results, table, tests.map((t) => renderRow(t, results.get(t.id))));
  });
}

function messageLine(result) {
  return result && textOr(result.message, '') !== '' ? html`<div class="row-msg">${result.message}</div>` : '';
}

function renderBaselineRow(test, result) {
  const running = isRunning('baseline-rerun', test.id);
  const gate = test.baseline_required === true ? chip('err', 'Req') : chip('neutral', 'Adv');
  return html`<tr><td><div class="check-name" title="${textOr(test.description, '')}">${test.name}</div>${running ? '' : messageLine(result)}</td>
<td><span class="gate-chip">${gate}</span></td>
<td class="cell-status">${running ? runningCell() : statusCell(BASELINE_STATUS_META, result)}</td>
<td>${rerunButton('baseline-rerun', test.id)}</td></tr>`;
}

// The verdict, first match wins: a failed required check; a required check without a result
// (skip and not_configured are results); every required check passed or was let through.
function baselineBanner(anyRan, required, counts) {
  if (!anyRan) {
    return banner('info', 'Not run yet.', html` Hit <em>Run all</em> above to certify the rig.`);
  }
  if (required.failed > 0) {
    return banner('err', 'Rig NOT ready.',
      ` ${required.failed} required check(s) failed. Downstream results will be unreliable — fix the rig first.`);
  }
  if (required.notRun > 0) {
    return banner('warn', 'Rig not certified yet', ` — ${required.notRun} required check(s) not run.`);
  }
  const skipped = counts.skip + counts.not_configured;
  return html`<div class="banner ready">${icon('check')}<div><b>Rig ready.</b> ${counts.pass} passed, ${counts.warn} warn, ${skipped} skipped. Downstream tests can be trusted.</div></div>`;
}

function notRunNote(anyRan, pending) {
  if (!anyRan) return 'nothing has run';
  return pending > 0 ? 'partial run' : 'all checks ran';
}

async function readBaseline() {
  const resultsAnswer = listOrEmpty(callRig('baseline_results'));
  const catalogue = await loadCatalogue('Baseline failed');
  if (!catalogue) return null;
  const resultList = await resultsAnswer;
  return { catalogue, results: resultsById(resultList), anyRan: resultList.length > 0 };
}

function drawBaseline({ catalogue, results, anyRan }) {
  const { entries, groups } = sectionGroups(catalogue, 'baseline', 'baseline_category');
  const counts = countStatuses(entries, results);
  const requiredStatuses = entries.filter((t) => t.baseline_required === true).map((t) => statusOf(results.get(t.id)));
  const required = {
    failed: requiredStatuses.filter((st) => st === 'fail').length,
    notRun: requiredStatuses.filter((st) => st === 'pending').length,
  };

  setHtml(byId('baseline-summary'), html`${summaryTiles([
    statTile({ label: 'Total checks', value: entries.length, sub: categoriesNote(groups) }),
    statTile({ label: 'Passed', value: counts.pass, sub: counts.warn + ' warn · ' + (counts.skip + counts.not_configured) + ' skipped',
      kind: 'pass' }),
    statTile({ label: 'Failed', value: counts.fail, sub: required.failed + ' required', kind: 'fail' }),
    statTile({ label: 'Not yet run', value: counts.pending, sub: notRunNote(anyRan, counts.pending), kind: 'dim' }),
  ])}${baselineBanner(anyRan, required, counts)}`);
  setHtml(byId('baseline-table'), html`${categoryCards(BASELINE_CATEGORY_ORDER, BASELINE_CATEGORY_LABEL, groups, results,
    { cls: 'bl-table', head: ['Check', 'Gate', 'Status', ''] }, renderBaselineRow)}`);
}

function refreshBaseline() {
  return readAndDraw('baseline', readBaseline);
}

function runAllBaseline() {
  return runFromButton('baseline', 'baseline-run-all', undefined, async () => {
    const list = await runSection('baseline_run_all', 'Running baseline…', 'Some checks may take a few seconds each');
    if (!list) return false;
    const pass = countIn(list, 'pass'), fail = countIn(list, 'fail'), warn = countIn(list, 'warn');
    toast(fail > 0 ? 'err' : 'ok', `Baseline complete — ${pass} pass, ${fail} fail, ${warn} warn`,
      list.length + ' checks ran');
    return true;
  });
}

function runBaselineOne(testId) {
  return runFromButton('baseline', 'baseline-rerun', testId,
    () => runOne('Re-run failed', () => callRig('baseline_run_one', { testId })));
}

// ---------------------------------------------------------------------------
// Criteria view

const CRITERIA_CATEGORY_ORDER = ['basic', 'tcp_goodput', 'udp_throughput', 'rfc_benchmark', 'range', 'capacity',
  'roaming', 'application', 'backwards_compat'];
const CRITERIA_CATEGORY_LABEL = {
  basic: 'Basic',
  tcp_goodput: 'TCP Goodput',
  udp_throughput: 'UDP Throughput',
  rfc_benchmark: 'RFC-Style Benchmarking',
  range: 'Rate vs Range',
  capacity: 'Multi-Client Capacity',
  roaming: 'Roaming',
  application: 'Application-Level',
  backwards_compat: 'Backwards Compatibility',
};

function renderCriteriaRow(test, result) {
  const running = isRunning('criteria-rerun', test.id);
  const ref = textOr(test.criteria_ref, '') !== '' ? html`<div class="row-ref">${test.criteria_ref}</div>` : '';
  return html`<tr><td><div class="check-name">${test.name}</div>${ref}${running ? '' : messageLine(result)}</td>
<td class="cell-status">${running ? runningCell() : statusCell(CRITERIA_STATUS_META, result)}</td>
<td>${running ? '' : criteriaHeadline(result)}</td>
<td>${rerunButton('criteria-rerun', test.id)}</td></tr>`;
}

async function readCriteria() {
  const resultsAnswer = criteriaResultSet();
  const catalogue = await loadCatalogue('Criteria failed');
  if (!catalogue) return null;
  return { catalogue, results: await resultsAnswer };
}

function drawCriteria({ catalogue, results }) {
  const { entries, groups } = sectionGroups(catalogue, 'criteria', 'criteria_category');
  const counts = countStatuses(entries, results);
  const note = results.size > 0 ? '' : banner('info', 'Not run yet.',
    html` Hit <em>Run all</em> above. iperf3 tests need <code>iperf3 -s</code> running on the LAN receiver you paired to.`);

  setHtml(byId('criteria-summary'), html`${summaryTiles([
    statTile({ label: 'Total tests', value: entries.length, sub: categoriesNote(groups) }),
    statTile({ label: 'Passed', value: counts.pass, sub: counts.warn + ' warn', kind: 'pass' }),
    statTile({ label: 'Failed', value: counts.fail, sub: 'requires attention', kind: 'fail' }),
    statTile({ label: 'Skipped', value: counts.skip + counts.not_configured, sub: 'hardware not present', kind: 'dim' }),
  ])}${note}`);
  setHtml(byId('criteria-table'), html`${categoryCards(CRITERIA_CATEGORY_ORDER, CRITERIA_CATEGORY_LABEL, groups, results,
    { cls: 'cr-table', head: ['Test', 'Status', 'Metric', ''] }, renderCriteriaRow)}`);
}

function refreshCriteria() {
  return readAndDraw('criteria', readCriteria);
}

// The notice counts what the tiles show: the run's records, with the Console's own record
// in place of the Agent's for the probes (the Agent stores those ids as unknown).
function runAllCriteria() {
  return runFromButton('criteria', 'criteria-run-all', undefined, async () => {
    const list = await runSection('criteria_run_all', 'Running criteria…',
      'Each iperf3 test takes 5-15s. Full run: up to ~10 min.');
    if (!list) return false;
    const shown = [...withOwnProbeRecords(list, await ownProbeResults()).values()];
    const pass = countIn(shown, 'pass'), fail = countIn(shown, 'fail');
    toast(fail > 0 ? 'err' : 'ok', `Criteria complete — ${pass} pass, ${fail} fail`, list.length + ' checks ran');
    return true;
  });
}

function runCriteriaOne(testId) {
  // The probe runs on the machine that shows the page.
  return runFromButton('criteria', 'criteria-rerun', testId, () => runOne('Re-run failed', () =>
    (testId === 'basic_probe_latency' ? invoke('probe_basic_latency', {}) : callRig('criteria_run_one', { testId }))));
}

// ---------------------------------------------------------------------------
// Mounting and actions

addAutomationIcons();

mountView('baseline', leadAndAreas(
  'Pre-flight rig readiness checks. Run these first — if a Required baseline fails, downstream test results ' +
    "can't be trusted (the rig is the problem, not the AP).",
  [{ id: 'baseline-summary' }, { id: 'baseline-table' }]), { actions: runAllButton('baseline-run-all') });

mountView('criteria', leadAndAreas(
  'Atomic benchmark checks aligned with the Veriwave / Spirent Octobox / IxChariot / RFC-2544/2889 test lists. ' +
    'Runs real iperf3 / ping calls when a LAN receiver is configured.',
  [{ id: 'criteria-summary' }, { id: 'criteria-table' }]), { actions: runAllButton('criteria-run-all') });

Object.assign(VIEW_DRAWS, { baseline: drawBaseline, criteria: drawCriteria });

Object.assign(ACTIONS, {
  'baseline-run-all': () => runAllBaseline(),
  'baseline-rerun': (el) => runBaselineOne(el.dataset.id),
  'criteria-run-all': () => runAllCriteria(),
  'criteria-rerun': (el) => runCriteriaOne(el.dataset.id),
});
