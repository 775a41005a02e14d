'use strict';
// Test Library (the General and Wi-Fi Alliance sections, with the one recorded run) and
// Reports (the stored report summaries).

// Wi-Fi Alliance programs in their display order.
const WFA_PROGRAM_LABEL = {
  wifi6: 'Wi-Fi 6',
  wifi6e: 'Wi-Fi 6E',
  wifi7: 'Wi-Fi 7',
  vantage: 'Vantage',
  voice_ent: 'Voice-Enterprise',
  agile_mb: 'Agile Multiband',
  wpa3: 'WPA3',
  optim_conn: 'Optimized Connectivity',
};

// ---------------------------------------------------------------------------
// Test Library view

function testAction(test, active) {
  if (active && active.test_id === test.id && active.status === 'running') {
    return html`<button class="btn danger small" type="button" data-action="tests-cancel" data-id="${test.id}">Cancel</button>`;
  }
  if (isRunning('tests-run', test.id)) {
    return html`<button class="btn small" type="button" data-action="tests-run" data-id="${test.id}" disabled>${RUNNING_LABEL}</button>`;
  }
  return html`<button class="btn small" type="button" data-action="tests-run" data-id="${test.id}">Run</button>`;
}

function testNameCell(test) {
  const ref = textOr(test.wfa_ref, '') !== '' ? html`<div class="row-ref">${test.wfa_ref}</div>` : '';
  return html`<td><div class="check-name">${test.name}</div>${ref}</td>`;
}

function renderTestRow(test, active) {
  return html`<tr>${testNameCell(test)}<td class="lib-desc">${test.description}</td>
<td class="nowrap">${formatSetup(test.setup)}</td><td class="nowrap">${formatGen(test.min_gen)}</td>
<td class="num nowrap">${formatDuration(test.duration_secs)}</td><td>${testAction(test, active)}</td></tr>`;
}

function renderTestRowWfa(test, active) {
  const coverage = test.coverage === 'full' ? chip('ok', 'Full') : chip('info', 'Functional');
  return html`<tr>${testNameCell(test)}<td class="lib-desc">${test.description}</td><td>${coverage}</td>
<td class="nowrap">${formatSetup(test.setup)}</td><td class="num nowrap">${formatDuration(test.duration_secs)}</td>
<td>${testAction(test, active)}</td></tr>`;
}

function libHeader(iconName, title, count) {
  return html`<div class="lib-head">${icon(iconName)}<h4>${title}</h4>${chip('neutral', count + ' tests')}</div>`;
}

// The run only counts as active while it is a record.
function activeRunOrNone(promise) {
  return promise.then((run) => (isRecord(run) ? run : null), () => null);
}

async function readTests() {
  const activeAnswer = activeRunOrNone(callRig('tests_active'));
  const catalogue = await loadCatalogue('Tests failed');
  if (!catalogue) return null;
  return { catalogue, active: await activeAnswer };
}

function drawTests({ catalogue, active }) {
  const general = sectionGroups(catalogue, 'general', 'section').entries;
  const wfa = sectionGroups(catalogue, 'wfa', 'wfa_program');

  const programs = Object.keys(WFA_PROGRAM_LABEL).filter((p) => wfa.groups.has(p)).map((p) => {
    const tests = wfa.groups.get(p);
    return html`<div class="card"><h3>${WFA_PROGRAM_LABEL[p]}${chip('mlo', tests.length)}</h3>${dataTable('fixed wfa-table',
      ['Test', 'Description', 'Coverage', 'Setup', 'Duration', ''], tests.map((t) => renderTestRowWfa(t, active)))}</div>`;
  });

  setHtml(byId('tests-table'), html`${libHeader('live', 'General Performance', general.length)}
<p class="lib-lead">Opinionated characterization suite. Vendor-agnostic — not tied to any certification.</p>
${dataTable('fixed gen-table', ['Test', 'Description', 'Setup', 'Min gen', 'Duration', ''], general.map((t) => renderTestRow(t, active)))}
<div class="lib-gap"></div>
${libHeader('shield', 'Wi-Fi Alliance', wfa.entries.length)}
<div class="banner warn">${icon('info')}<div><b>Aligned, not certified.</b> These tests mirror the behaviors in Wi-Fi Alliance certification test plans, so you can shake out issues in-house before submitting to an accredited lab (DEKRA, Element, Sporton, UL). RirazOduz is not an Authorized Test Lab — a passing run here doesn't issue a Wi-Fi CERTIFIED™ mark. <b>Full</b> = same behavioral pass/fail as the WFA test plan. <b>Functional</b> = verifies the feature works end-to-end; formal PHY conformance / chamber measurements still land at the ATL.</div></div>
${programs}`);
}

function refreshTests() {
  return readAndDraw('tests', readTests);
}

function runTest(testId) {
  return runFromButton('tests', 'tests-run', testId, async () => {
    const started = await callOrNotify('Run failed', () => callRig('tests_run', { testId }));
    if (!started) return false;
    toast('ok', 'Started ' + testId, 'Phase 1 stub — no real execution yet');
    return true;
  });
}

async function cancelTest() {
  const cancelled = await callOrNotify('Cancel failed', () => callRig('tests_cancel'));
  if (!cancelled) return;
  toast('ok', 'Cancelled');
  refreshIfShown('tests');
}

// ---------------------------------------------------------------------------
// Reports view

// A Unix time as "YYYY-MM-DD HH:MM" in UTC; "—" when it is not a representable time.
function formatUtcMinute(unixSeconds) {
  const t = finiteNumber(unixSeconds);
  if (t === null) return '—';
  const date = new Date(t * 1000);
  if (Number.isNaN(date.getTime())) return '—';
  return date.toISOString().replace('T', ' ').slice(0, 16);
}

function renderReportRow(report) {
  const secs = finiteNumber(report.duration_secs);
  return html`<tr><td>${report.test_name}</td><td class="num">${formatUtcMinute(report.started_at)}</td>
<td class="num">${secs === null ? '—' : secs + 's'}</td><td>${report.verdict}</td></tr>`;
}

async function refreshReports() {
  const reports = await listOrEmpty(callRig('reports_list'));
  if (reports.length === 0) {
    setHtml(byId('reports-table'), emptyState('file', 'No reports yet', 'Run a test from the Test Library to produce one.'));
    return;
  }
  setHtml(byId('reports-table'), dataTable('fixed reports-table', ['Test', 'Started', 'Duration', 'Verdict'], reports.map(renderReportRow)));
}

// ---------------------------------------------------------------------------
// Mounting and actions

mountView('tests', leadAndAreas('Built-in test suites — pick one, hit Run, get a pass/fail report.',
  [{ id: 'tests-table', cls: 'card lib-card' }]));

mountView('reports', leadAndAreas('Historical test runs from the paired Agent. Export as JSON or CSV.',
  [{ id: 'reports-table', cls: 'card' }]));

Object.assign(VIEW_DRAWS, { tests: drawTests });

Object.assign(ACTIONS, {
  'tests-run': (el) => runTest(el.dataset.id),
  'tests-cancel': () => cancelTest(),
});
