'use strict';
// Wi-Fi 8 view: the draft-based catalogue by category, the three reliability probes that
// run on this machine, and the per-bucket chart of the endurance run.

// The Wi-Fi 8 tests that have a runner, and the command that runs each.
const WIFI8_RUNNERS = {
  wifi8_rel_p95_latency: 'wifi8_rel_p95_latency_run',
  wifi8_rel_p999_latency: 'wifi8_rel_p999_latency_run',
  wifi8_rel_stress_endurance: 'wifi8_rel_stress_endurance_run',
};

const WIFI8_CATEGORY_ORDER = ['mapc', 'enhanced_mlo', 'seamless_roaming', 'reliability', 'power'];
const WIFI8_CATEGORY_LABEL = {
  mapc: 'Multi-AP Coordination (MAPC)',
  enhanced_mlo: 'Enhanced MLO',
  seamless_roaming: 'Seamless Roaming',
  reliability: 'Reliability KPIs',
  power: 'Power / Efficiency',
};

function hasRunner(id) {
  return typeof id === 'string' && Object.hasOwn(WIFI8_RUNNERS, id);
}

// ---------------------------------------------------------------------------
// Endurance sparkline

const SPARK_W = 200;
const SPARK_H = 42;
const SPARK_STRICT_MS = 5;

// Bar colour by the bucket's p95 in ms.
function sparkColour(ms) {
  if (ms <= 5) return '#34d399';
  if (ms <= 10) return '#fbbf24';
  return '#f87171';
}

function coord(v) {
  return v.toFixed(2);
}

// The buckets of an endurance evidence text, each { ms, p50, p99, count } with ms null
// for a bucket without samples; null when the evidence cannot be read.
function enduranceBuckets(evidence) {
  let parsed;
  try {
    parsed = JSON.parse(evidence);
  } catch (_) {
    return null;
  }
  if (!isRecord(parsed) || !Array.isArray(parsed.buckets) || parsed.buckets.length === 0) return null;
  return parsed.buckets.map((b) => {
    const bucket = recordOf(b);
    const count = finiteNumber(bucket.count);
    const p95 = finiteNumber(bucket.p95_us);
    const sampled = count !== null && count > 0 && p95 !== null;
    const ms = (key) => {
      const us = finiteNumber(bucket[key]);
      return us === null ? null : us / 1000;
    };
    return { ms: sampled ? p95 / 1000 : null, p50: ms('p50_us'), p99: ms('p99_us'), count };
  });
}

// The chart markup for an endurance result, or empty when there is nothing to draw.
function renderEnduranceSparkline(result) {
  if (!isRecord(result) || typeof result.evidence !== 'string') return html``;
  const buckets = enduranceBuckets(result.evidence);
  if (!buckets) return html``;
  const values = buckets.filter((b) => b.ms !== null).map((b) => b.ms);
  if (values.length === 0) return html``;

  const n = buckets.length;
  const baseline = values[0];
  const yMax = Math.max(15, 1.2 * Math.max(...values));
  const slot = SPARK_W / n;
  const gap = Math.min(1, 0.15 * slot);
  const y = (v) => SPARK_H - (v / yMax) * SPARK_H;

  const y5 = coord(y(SPARK_STRICT_MS));
  const yBase = coord(y(baseline));
  const guides = html`<line x1="0" y1="${y5}" x2="${coord(SPARK_W)}" y2="${y5}" stroke="#34d399" stroke-width="0.5" stroke-dasharray="1 3" opacity="0.5"><title>UHR strict p95 target (5 ms)</title></line><line class="spark-base" x1="0" y1="${yBase}" x2="${coord(SPARK_W)}" y2="${yBase}" stroke-width="0.5" stroke-dasharray="2 2"></line>`;

  const bars = buckets.map((b, i) => {
    const x = coord(i * slot + gap / 2);
    const w = coord(slot - gap);
    const number = i + 1;
    if (b.ms === null) {
      return html`<rect class="spark-stub" x="${x}" y="${coord(SPARK_H - 2)}" width="${w}" height="2"><title>bucket ${number}: no samples</title></rect>`;
    }
    const top = Math.min(y(b.ms), SPARK_H - 1);
    const tip = `bucket ${number}: p50 ${formatNumber(b.p50, 2)} · p95 ${b.ms.toFixed(2)} · p99 ${formatNumber(b.p99, 2)} ms · ` +
      `${formatNumber(b.count, 0)} samples`;
    return html`<rect class="spark-bar" x="${x}" y="${coord(top)}" width="${w}" height="${coord(SPARK_H - top)}" rx="1" fill="${sparkColour(b.ms)}"><title>${tip}</title></rect>`;
  });

  return html`<div class="spark"><svg width="${SPARK_W}" height="${SPARK_H}" viewBox="0 0 ${SPARK_W} ${SPARK_H}" data-ymax="${coord(yMax)}">${guides}${bars}</svg><div class="spark-cap">p95 per bucket · <span class="c-ok">≤5</span>/<span class="c-warn">≤10</span>/<span class="c-bad">&gt;10 ms</span> · dashed = baseline</div></div>`;
}

// ---------------------------------------------------------------------------
// Wi-Fi 8 view

function specLine(test) {
  return html`<div class="spec-line">${textOr(test.spec_ref, '—')}</div>`;
}

function renderWifi8Row(test, result) {
  const runnable = hasRunner(test.id);
  let cell;
  let action;
  if (runnable && isRunning('wifi8-run', test.id)) {
    cell = runningCell();
    action = rerunButton('wifi8-run', test.id);
  } else if (runnable && result) {
    cell = html`${statusCell(CRITERIA_STATUS_META, result)}<div>${criteriaHeadline(result)}</div>`;
    action = rerunButton('wifi8-run', test.id);
  } else if (runnable) {
    cell = html`<span class="chip ready-chip">READY</span>${specLine(test)}`;
    action = rerunButton('wifi8-run', test.id, 'Run');
  } else {
    cell = html`<span class="chip pending-chip">runner pending</span>${specLine(test)}`;
    action = html`<span class="w8-dur">${formatDuration(test.duration_secs)}</span>`;
  }
  return html`<tr><td><span class="check-name">${test.name}</span><br><code class="w8-id">${test.id}</code></td>
<td><div class="w8-desc">${test.description}</div></td>
<td>${cell}</td>
<td>${action}</td></tr>`;
}

// The action column is never narrower than its button while that reads "Running…".
const WIFI8_COLUMNS = html`<colgroup><col style="width:26%"><col><col style="width:22%"><col style="width:max(12%, 116px)"></colgroup>`;

function wifi8Card(label, tests, results) {
  const runnable = tests.filter((t) => hasRunner(t.id)).length;
  const count = tests.length + ' test' + (tests.length === 1 ? '' : 's');
  const runChip = runnable > 0 ? chip('ok', runnable + ' runnable') : '';
  return html`<div class="card cat-card"><h3>${label}${chip('info', count)}${runChip}</h3>
${dataTable('w8-table', ['Test', 'Description', 'Result / Draft spec', 'Action'], tests.map((t) => renderWifi8Row(t, results.get(t.id))),
    WIFI8_COLUMNS)}</div>`;
}

async function readWifi8() {
  const resultsAnswer = criteriaResultSet();
  const catalogue = await loadCatalogue('Wi-Fi 8 catalog failed');
  if (!catalogue) return null;
  return { catalogue, results: await resultsAnswer };
}

function drawWifi8({ catalogue, results }) {
  const { entries, groups } = sectionGroups(catalogue, 'wifi8', 'wifi8_category');
  const total = entries.length;
  const runners = entries.filter((t) => hasRunner(t.id)).length;

  setHtml(byId('wifi8-summary'), html`${summaryTiles([
    statTile({ label: 'Total tests', value: total, sub: categoriesNote(groups) }),
    statTile({ label: 'Spec basis', value: 'D2.0', sub: 'IEEE 802.11bn (July 2026)' }),
    statTile({ label: 'Cert launch', value: '2027', sub: 'WFA CERTIFIED 8 target' }),
    statTile({ label: 'Runners wired', value: runners + '/' + total,
      sub: runners === 0 ? 'catalog inventory only' : 'live UHR runners' }),
  ])}${banner('warn', 'Draft-only tracking.', ' Test definitions follow IEEE 802.11bn D2.0 (July 2026); ' +
    'the WFA UHR test plan is not published yet (target mid-2027). ' +
    runners + ' of ' + total + ' rows have a live runner today — the rest are inventory that ' +
    'will get real runners as instrumentation lands. Do not read passing runs as certification-grade.')}`);
  setHtml(byId('wifi8-table'), html`${WIFI8_CATEGORY_ORDER.filter((c) => groups.has(c))
    .map((c) => wifi8Card(WIFI8_CATEGORY_LABEL[c], groups.get(c), results))}`);
}

function refreshWifi8() {
  return readAndDraw('wifi8', readWifi8);
}

async function runWifi8One(testId) {
  if (!hasRunner(testId)) {
    toast('warn', 'No runner', testId + ' is inventory only');
    return;
  }
  await runFromButton('wifi8', 'wifi8-run', testId, () => {
    toast('info', 'Running ' + testId + '…', 'HDR probe — may take up to 30s.');
    // Runs on the machine that shows the page; the answer comes when the probe ends.
    return runOne('Wi-Fi 8 run failed', () => invoke(WIFI8_RUNNERS[testId], {}));
  });
}

mountView('wifi8', leadAndAreas(
  'Draft-based test catalog tracking IEEE 802.11bn (Ultra High Reliability) as of Draft 2.0 (July 2026). ' +
    'Wi-Fi CERTIFIED 8 launches late 2027 / CES 2028 — these tests are directional inventory today, not ' +
    'certification-grade. Runners land after the WFA test plan publishes (target mid-2027).',
  [{ id: 'wifi8-summary' }, { id: 'wifi8-table' }]), { headExtra: chip('warn', 'DRAFT — 802.11bn D2.0') });

Object.assign(VIEW_DRAWS, { wifi8: drawWifi8 });

Object.assign(ACTIONS, {
  'wifi8-run': (el) => runWifi8One(el.dataset.id),
});
